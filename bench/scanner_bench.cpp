// The scanner's own speed: a fixed mix of realistic and failing codes written
// into a sheet that discards every write, so only the scan is measured.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "interpret/scanner.h"
#include "sheet/sheet.h"

namespace {

// Times one InterpretCode call per iteration, taking the codes of Codes() in turn, with one
// scanner and one sheet kept for the whole run. The sheet is the scanner's output, and the item
// count set at the end lets the library report codes per second.
class DiscardingSheet : public solvane::sheet::Worksheet {
 public:
  solvane::sheet::CellValue Read(std::string_view) override { return {}; }
  void Write(std::string_view address, const solvane::sheet::WriteValue& value) override {
    // Counts the arguments as used; otherwise the compiler could drop the work that makes them.
    benchmark::DoNotOptimize(address.data());
    benchmark::DoNotOptimize(&value);
  }
};

const std::vector<std::u16string>& Codes() {
  static const std::vector<std::u16string> codes = {
      u"7sgFGt/Mv-V", u"sM",        u"5zLGp.5R",   u"FG",        u"ABC",
      u"sM.sM",       u"7//M",      u"x/yM",       u"s7M",       u"1a2b3c4d",
      u"zFGpt-R2bc",  u"sM-RVFBGH", u"sM-RVFBGHJ", u"4M-AI",     u"sM-RA2bcde",
      u"zFGpt-V-R",   u"123",       u"M/",         u"sgFGt//Mv", u"abcdefghijkl5m",
  };
  return codes;
}

void BM_InterpretCode(benchmark::State& state) {
  DiscardingSheet sheet;
  solvane::CodeScanner scanner;
  const auto& codes = Codes();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::u16string& code = codes[i];
    scanner.ResetRow();
    scanner.InterpretCode(sheet, "12345", code, static_cast<std::int16_t>(code.size()));
    // Wraps from index 19 to 0, so the time is an average over the mix.
    if (++i == codes.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterpretCode);

}  // namespace

BENCHMARK_MAIN();
