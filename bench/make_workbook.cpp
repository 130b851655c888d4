/*
 * Builds the sheets in memory as rows of text cells, then passes them to Store, which writes them
 * to a temporary flat file and has an office engine convert that file to the wanted path. The
 * benchmark rows come from a seeded generator, the example rows from a fixed list.
 */
#include "bench/make_workbook.h"

#include <filesystem>

#include "bench/code_mix.h"
#include "platform/process.h"
#include "sheet/office/office_engine.h"
#include "sheet/testing/flat_workbook.h"

namespace solvane::bench {

namespace {

using sheet::FlatCell;
using sheet::FlatRow;
using sheet::FlatSheet;

void Store(const std::string& path, const std::vector<FlatSheet>& sheets) {
  // The process number in the name keeps processes that run at the same time from writing over
  // each other's flat file.
  const std::filesystem::path flat =
      std::filesystem::temp_directory_path() /
      ("solvane-workbook-" + std::to_string(platform::CurrentProcess()) + ".fods");
  sheet::WriteFlatWorkbook(flat.string(), sheets);
  // A failed conversion must not leave the temporary file behind, so it is removed here too before
  // the exception goes on to the caller.
  try {
    sheet::OfficeWorkbooks engine;
    engine.Convert(flat.string(), path);
  } catch (...) {
    std::filesystem::remove(flat);
    throw;
  }
  std::filesystem::remove(flat);
}

FlatRow Text(const std::string& text) { return {FlatCell::Text(text)}; }

}  // namespace

void MakeWorkbook(const std::string& path, int rows, unsigned seed) {
  FlatSheet codes{"Codes", {}};
  codes.rows.reserve(static_cast<std::size_t>(rows));
  codes.rows.push_back(Text("Terrain Code"));
  CodeMix mix(seed);
  // With rows = 5 this adds codes for rows 2, 3 and 4, and END lands in row 5. Below 2 it adds
  // none, yet the header and END are still written.
  for (int row = 2; row < rows; ++row) codes.rows.push_back(Text(mix.Next()));
  codes.rows.push_back(Text("END"));
  Store(path, {codes});
}

void MakeExampleWorkbook(const std::string& path) {
  FlatSheet codes{"Codes", {}};
  for (const char* code : {"Terrain Code",
                           "7sgFGt/Mv-V",
                           "sM",
                           "5zLGp.5R",
                           "",
                           "zFGpt-R2bc",
                           "sM-RVFBGH",
                           "4 sg FGt",
                           "1a2b3c4d",
                           "x/yM",
                           "sM-AR",
                           "",
                           "Terrain codes, north slope",
                           "3pvMR/Ds-KT2a",
                           "ABC",
                           "7//M",
                           "M/",
                           "sgFGt//Mv",
                           "sM-RVFBGHJ",
                           "2-R",
                           "End"}) {
    // An empty string stands for a blank row, which gets no cells at all rather than one cell with
    // empty text.
    codes.rows.push_back(code[0] ? Text(code) : FlatRow{});
  }
  // Index 6 is sheet row 7, the code sM-RVFBGH.
  codes.rows[6].push_back(FlatCell());  // a row with more cells than its code
  codes.rows.push_back(Text("Rows below END are never read"));
  FlatSheet notes{
      "Notes",
      {Text("Column A of sheet Codes holds one terrain code per row."),
       Text("Each copy of this workbook gets the elements of every code in columns B to CE.")}};
  Store(path, {codes, notes});
}

}  // namespace solvane::bench
