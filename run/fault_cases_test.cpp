// Faults and bad input that every engine must survive, as one table of
// cases run against each engine that takes the format. In every case the
// picked file stays byte for byte as it was, and nothing is left in its
// folder beyond what the run's own steps leave on purpose: no lock file, no
// temporary file, no office process or profile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "interpret/utf.h"
#include "run/fixed_clock.h"
#include "run/run.h"
#include "sheet/engines.h"
#include "sheet/office/office_testing.h"
#include "sheet/testing/flat_workbook.h"
#include "sheet/testing/test_files.h"
#include "sheet/xls/testing/synthetic_xls.h"

namespace solvane {
namespace {

// What the window puts in the status log before a run.
constexpr std::u16string_view kStartText =
    u"Select the Excel Terrain File and click on the Analyze button to begin.";

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sheet::CellValue;
using sheet::EngineChoice;
using sheet::FlatCell;
using sheet::FlatRow;
using sheet::OfficeWorkbooks;
using testing_files::Bytes;
using testing_files::Leftovers;
using testing_files::TempDir;
using testing_files::WriteFile;

// The xls engine takes .xls; its rows can be left out with this switch.
#ifndef SOLVANE_FAULTS_XLS_ENGINE_ROWS
#define SOLVANE_FAULTS_XLS_ENGINE_ROWS 1
#endif

// What Copy puts into a picked file's name. It has to be the stamp the run makes from the
// fixture's clock_, or the tests look for copies under the wrong name.
constexpr const char* kStamp = "p12_21_2026_10_28_17";

// ---- Workbooks spelled out for the cases --------------------------------

FlatRow Code(const std::string& text) { return {FlatCell::Text(text)}; }

// Sheet "Codes" protected, its cells locked unless `unlocked_outputs`
// unlocks columns B on; row 2 a code, row 3 END.
std::string ProtectedFlat(bool unlocked_outputs) {
  // The first column and the 82 repeated ones make 83, A to CE. The sheet is protected in both
  // variants; what differs is the style "open", which lifts the lock from B to CE, as the columns'
  // default and on the cells of row 2.
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
 <style:style style:name="open" style:family="table-cell"><style:table-cell-properties style:cell-protect="none"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet>
<table:table table:name="Codes" table:protected="true">
<table:table-column/>
<table:table-column table:number-columns-repeated="82")") +
         (unlocked_outputs ? R"( table:default-cell-style-name="open")" : "") + R"(/>
<table:table-row><table:table-cell office:value-type="string"><text:p>Terrain Code</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>7sgFGt/Mv-V</text:p></table:table-cell>)" +
         (unlocked_outputs
              ? R"(<table:table-cell table:style-name="open" table:number-columns-repeated="82"/>)"
              : "") +
         R"(</table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>END</text:p></table:table-cell></table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
)";
}

// Truth values in A2 and A3.
constexpr char kTruthFlat[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
 <number:boolean-style style:name="truth"><number:boolean/></number:boolean-style>
 <style:style style:name="truthcell" style:family="table-cell" style:data-style-name="truth"/>
</office:automatic-styles>
<office:body><office:spreadsheet>
<table:table table:name="Codes">
<table:table-row><table:table-cell office:value-type="string"><text:p>Terrain Code</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell table:style-name="truthcell" office:value-type="boolean" office:boolean-value="true"/></table:table-row>
<table:table-row><table:table-cell table:style-name="truthcell" office:value-type="boolean" office:boolean-value="false"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>END</text:p></table:table-cell></table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
)";

// A compound file holding `streams`.
void WriteCompound(const std::string& path,
                   const std::vector<std::pair<std::string, std::string>>& streams) {
  sheet::xls::testing::WriteXls(path, streams);
}

// One record of a workbook stream: type and body length, two bytes each with the low byte first,
// then the body. The type 0x002F with a body of 54 bytes begins 2F 00 36 00. The length has 16
// bits, so a body must stay under 65536 bytes.
std::string Record(std::uint16_t type, const std::string& body) {
  std::string record = {static_cast<char>(type & 0xFF), static_cast<char>(type >> 8),
                        static_cast<char>(body.size() & 0xFF), static_cast<char>(body.size() >> 8)};
  return record + body;
}

// Workbook globals that begin with BOF (BIFF8 or BIFF5) and FILEPASS.
std::string EncryptedGlobals(bool biff8, const std::string& filepass) {
  // The lengths are given explicitly because the literals hold zero bytes, at which a plain
  // conversion to a string would stop. The body is 16 bytes for BIFF8 and 8 for BIFF5.
  std::string bof = biff8 ? std::string("\x00\x06\x05\x00", 4) + std::string(12, '\0')
                          : std::string("\x00\x05\x05\x00", 4) + std::string(4, '\0');
  // FILEPASS comes straight after BOF, before anything that would be encrypted. The last record
  // has no body, just its four bytes of type and length.
  return Record(0x0809, bof) + Record(0x002F, filepass) + Record(0x000A, "");
}

// A zip of stored members.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& members) {
  // `out` receives the members while `directory` gathers the matching central entries, which a zip
  // keeps behind the last member.
  std::string out, directory;
  // Zip numbers are stored low byte first; u32 writes its low half and then its high half through
  // u16.
  const auto u16 = [](std::string& s, unsigned v) { s += char(v & 255), s += char(v >> 8 & 255); };
  const auto u32 = [&](std::string& s, unsigned long v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
  for (const auto& [name, data] : members) {
    const unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
    // Taken before the member's header is written, since the central entry must point at that
    // header. A header is 30 bytes, so after "mimetype" with its 46 bytes of data the second
    // member starts at 30 + 8 + 46 = 84.
    const unsigned long offset = out.size();
    u32(out, 0x04034b50), u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0);
    // The data is stored uncompressed, so the packed and the unpacked size are the same number.
    u32(out, crc), u32(out, data.size()), u32(out, data.size()), u16(out, name.size()), u16(out, 0);
    out += name + data;
    u32(directory, 0x02014b50), u16(directory, 20), u16(directory, 20), u16(directory, 0);
    u16(directory, 0), u16(directory, 0), u16(directory, 0), u32(directory, crc);
    u32(directory, data.size()), u32(directory, data.size()), u16(directory, name.size());
    for (int i = 0; i < 4; ++i) u16(directory, 0);
    u32(directory, 0), u32(directory, offset);
    directory += name;
  }
  // The end record needs the place where the directory begins, so it is noted before the directory
  // is appended.
  const unsigned long start = out.size();
  out += directory;
  u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, members.size());
  u16(out, members.size()), u32(out, directory.size()), u32(out, start), u16(out, 0);
  return out;
}

// What marks the document as encrypted is the encryption-data element the manifest gives for
// content.xml; the 64 bytes of content are filler. The mimetype member comes first and
// uncompressed, as the OpenDocument format asks.
std::string EncryptedOpenDocument() {
  return Zip(
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
       {"META-INF/manifest.xml",
        R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">)"
        R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml">)"
        R"(<manifest:encryption-data manifest:checksum-type="SHA1/1K" manifest:checksum="AAAA"/>)"
        R"(</manifest:file-entry></manifest:manifest>)"},
       {"content.xml", std::string(64, '\x5a')}});
}

// ---- The run, and what it leaves ----------------------------------------

std::vector<std::string> OfficeProfilesOf(pid_t pid) {
  std::vector<std::string> found;
  // The process number keeps offices of other test processes out of the count, and the dash after
  // it keeps process 12 from matching the folders of process 123.
  const std::string prefix = "solvane-office-" + std::to_string(pid) + "-";
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

// One row of the table: an engine and a file type it is run on. `choice` selects the engine,
// `engine` is its name in the test's name, and `extension` is given to the files a case makes.
struct Target {
  const char* engine;
  EngineChoice choice;
  const char* extension;
};

// Lets the test framework print a parameter in words instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Target& target) {
  return out << target.engine << "_" << target.extension;
}

// Each test makes its input with Make, through the shared office maker_, then lets Run drive the
// engine under test, engines_, and reads results back with Cells, again through maker_. So what an
// engine wrote is not judged by that engine object's own reading. The folder, the run's state and
// the engine are new for every test; the maker is shared by the suite.
class FaultCases : public testing::TestWithParam<Target> {
 public:
  // One office makes the workbooks for every case.
  static void SetUpTestSuite() { maker_ = new OfficeWorkbooks; }
  static void TearDownTestSuite() {
    delete maker_;
    maker_ = nullptr;
  }

  void SetUp() override {
    engines_ = sheet::MakeWorkbooks(GetParam().choice);
    state_.StatusLog.Reset(kStartText);
  }

  // The engine goes first, so that an office it started has ended and removed its profile before
  // the count. The one profile allowed is the maker's own, and none is expected while the maker
  // has no profile folder.
  void TearDown() override {
    engines_.reset();
    EXPECT_EQ(OfficeProfilesOf(::getpid()).size(),
              sheet::OfficeTesting::ProfileDir(*maker_).empty() ? 0u : 1u);
  }

  std::string Name(const std::string& stem) const { return stem + "." + GetParam().extension; }

  // Makes `name` in `folder` from the flat workbook text `flat`.
  void Make(const std::string& folder, const std::string& name, const std::string& flat) {
    // The intermediate file is removed again, so that Run finds a folder without it. A test must
    // not name its own workbook "source", which as .fods would be this very file.
    const std::string source = folder + "/source.fods";
    WriteFile(source, flat);
    maker_->Convert(source, folder + "/" + name);
    fs::remove(source);
  }
  void Make(const std::string& name, const std::vector<FlatRow>& rows) {
    // The sheet is named "Codes", the name under which Cells looks for it.
    Make(dir_.path().string(), name, sheet::FlatWorkbook({{"Codes", rows}}));
  }

  // Runs on `folder`/`name`; the failure's number, or 0. The picked file
  // must stay as it was, and the folder must then hold what it held plus
  // the copy the run names in its messages, and nothing else.
  int Run(const std::string& name, const std::string& folder_path = "") {
    const fs::path folder = folder_path.empty() ? dir_.path() : fs::path(folder_path);
    state_.SourceFolder = folder.string() + "/";
    state_.SourceName = name;
    const std::string picked = (folder / name).string();
    // A case may name a file that is not there, or give no name; there are then no bytes to
    // compare afterwards.
    const bool exists = fs::is_regular_file(picked);
    const std::string before = exists ? Bytes(picked) : "";
    // Files that were there before, such as an earlier run's copy or a disk's filler, are not
    // blamed on this run.
    std::set<std::string> files_before;
    for (const auto& entry : fs::directory_iterator(folder)) {
      files_before.insert(entry.path().filename().string());
    }
    int number = 0;
    try {
      // Only Error is turned into a number; another exception leaves Run and fails the test.
      // error_ is set on failure and not cleared on success, so its text belongs to the latest run
      // that failed.
      RunAnalysis(state_, *engines_, clock_);
    } catch (const Error& e) {
      number = e.number();
      error_ = e.description();
    }
    if (exists) {
      EXPECT_EQ(Bytes(picked), before) << "the picked workbook was written";
    }
    // Checked after failed runs too: a run that gives up must clean up as well as one that
    // finishes.
    EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string file = entry.path().filename().string();
      if (files_before.count(file) == 0) {
        // A new file is accepted under one name, the one the run recorded as its output.
        EXPECT_EQ(file, state_.OutputName) << "a file the run did not mean to leave";
      }
    }
    return number;
  }

  // The name expected for the copy: the stamp goes in before the first dot, so "split.xls" becomes
  // "splitp12_21_2026_10_28_17.xls". Without a dot, find gives npos, min turns that into the
  // name's length, and the stamp goes at the end.
  std::string Copy(const std::string& name) const {
    const auto dot = std::min(name.find('.'), name.size());
    return name.substr(0, dot) + kStamp + name.substr(dot);
  }

  std::string Newest() const { return ToUtf8(state_.StatusLog.Newest()); }

  // Cells of a workbook, read through the office.
  std::vector<CellValue> Cells(const std::string& path, const std::vector<std::string>& cells) {
    // Opened read-only, so looking at a copy does not change it. The workbook is then fetched by
    // its file name alone, without the folder.
    maker_->Open(path, sheet::Access::kReadOnly);
    sheet::Worksheet& codes = maker_->Get(fs::path(path).filename().string()).Sheets(u"Codes");
    std::vector<CellValue> values;
    for (const std::string& cell : cells) values.push_back(codes.Read(cell));
    // The values are already copied out, so the workbook can be closed before they are returned;
    // the next call can then open another.
    maker_->Close();
    return values;
  }

  // Static, because starting an office for every case would be slow; SetUpTestSuite and
  // TearDownTestSuite own it.
  static OfficeWorkbooks* maker_;
  TempDir dir_;
  RunState state_;
  FixedClock clock_;
  std::unique_ptr<sheet::Workbooks> engines_;
  std::string error_;
};

OfficeWorkbooks* FaultCases::maker_ = nullptr;

TEST_P(FaultCases, SplitCharactersAreStoredAsReplacementCharacters) {
  // "€𝐀" puts the first half of 𝐀 in one slot and its second in the next;
  // in the second code the pair is split at the code's last unit.
  Make(Name("split"), {Code("Terrain"), Code("€𝐀"), Code("7sgFGt/Mv-V𝐀"), Code("END")});
  // ASSERT rather than EXPECT: after a failed run there may be no copy for Cells to open.
  ASSERT_EQ(Run(Name("split")), 0) << error_;
  std::vector<std::string> cells;
  // A sample of the output columns, from the first, B, to the last, CE, in the rows of the two
  // codes: twenty cells.
  for (const char* column : {"B", "C", "D", "E", "F", "G", "BM", "BN", "BO", "CE"}) {
    for (const char* row : {"2", "3"}) cells.push_back(std::string(column) + row);
  }
  int replaced = 0;
  for (const CellValue& value : Cells(dir_ / Copy(Name("split")), cells)) {
    // Numbers and empty cells are passed over, since only text can hold half of a pair.
    if (const auto* text = std::get_if<std::u16string>(&value)) {
      EXPECT_FALSE(HasLoneSurrogate(*text)) << ToUtf8(*text);
      if (text->find(u'\uFFFD') != std::u16string::npos) ++replaced;
    }
  }
  // The test asks for at least two replaced cells and leaves the exact number open. Without this
  // check it would also pass if the odd text were simply dropped.
  EXPECT_GE(replaced, 2);
}

// The engines in our own process know the locked cells at the open, and
// fail the run before the copy; the office, at its first write.
TEST_P(FaultCases, ProtectedSheetFailsBeforeTheCopyOrAtItsFirstWrite) {
  Make(dir_.path().string(), Name("locked"), ProtectedFlat(false));
  // The message must name the sheet, the first cell that could not be written and the command that
  // helps, so that a user can act on it.
  EXPECT_EQ(Run(Name("locked")), kErrSheetProtected);
  EXPECT_NE(error_.find("\"Codes\""), std::string::npos) << error_;
  EXPECT_NE(error_.find("cell B2"), std::string::npos) << error_;
  EXPECT_NE(error_.find("Unprotect Sheet"), std::string::npos) << error_;
  // The newest status line shows how far the run came. The office had begun row 2 and its copy
  // stays, which the message says; the other engines stopped before there was a copy.
  if (GetParam().choice == EngineChoice{"office"}) {
    EXPECT_EQ(Newest(), "...row: 2");
    EXPECT_NE(error_.find("is left beside it"), std::string::npos) << error_;
  } else {
    EXPECT_EQ(Newest(), "Beginning processing.");
    EXPECT_FALSE(fs::exists(dir_ / Copy(Name("locked"))));
  }

  // The sheet is still protected here, but its output cells are unlocked: protection by itself
  // must not fail the run.
  Make(dir_.path().string(), Name("open"), ProtectedFlat(true));
  EXPECT_EQ(Run(Name("open")), 0) << "unlocked cells can be written: " << error_;
  // The expected value is a double, so the text "7" in the cell would not pass.
  EXPECT_EQ(Cells(dir_ / Copy(Name("open")), {"B2"}), std::vector<CellValue>{7.0});
}

TEST_P(FaultCases, TruthValuesReadAsText) {
  Make(dir_.path().string(), Name("truth"), kTruthFlat);
  // Reads through the engine under test itself, not through Run and Cells, because what is tested
  // is the engine's reading.
  engines_->Open(dir_ / Name("truth"), sheet::Access::kReadOnly);
  sheet::Worksheet& codes = engines_->Get(Name("truth")).Sheets(u"Codes");
  // The value must arrive as text with a capital letter, although the source file spells it
  // "true", and not as a number.
  EXPECT_EQ(codes.Read("A2"), CellValue(std::u16string(u"True")));
  EXPECT_EQ(codes.Read("A3"), CellValue(std::u16string(u"False")));
  engines_->Close();
}

TEST_P(FaultCases, OddFilesFailAtTheOpenWithoutACopy) {
  // Neither file is a workbook, though both carry the extension of one; the second even holds the
  // lines a valid sheet would have. The extension alone must not be enough.
  WriteFile(dir_ / Name("empty"), "");
  WriteFile(dir_ / Name("text"), "Terrain Code\n7sgFGt/Mv-V\nEND\n");
  for (const char* stem : {"empty", "text"}) {
    SCOPED_TRACE(stem);
    EXPECT_EQ(Run(Name(stem)), kErrNotWorkbook) << error_;
    EXPECT_FALSE(fs::exists(dir_ / Copy(Name(stem))));
  }
  // No name at all, and then the batch goes on.
  state_.SourceFolder.clear();
  EXPECT_EQ(Run(""), kErrFileNotFound);
}

TEST_P(FaultCases, EncryptedFilesFailAtTheOpenWithoutACopy) {
  // Pairs a file's stem with the function that writes it. The blocks below add what suits the
  // extension, and one loop then puts every file through the same checks.
  std::vector<std::pair<std::string, std::function<void(const std::string&)>>> files;
  const std::string extension = GetParam().extension;
  if (extension == "xls") {
    // The byte strings contain zeros, so their lengths are given. The bytes after the first six
    // are filler.
    const std::string rc4 = std::string("\x01\x00\x01\x00\x01\x00", 6) + std::string(48, '\x11');
    const std::string cryptoapi = std::string("\x01\x00\x02\x00\x02\x00", 6) + std::string(64, 'x');
    for (const auto& [stem, filepass] : std::vector<std::pair<std::string, std::string>>{
             {"xor", std::string("\x00\x00\x34\x12\x78\x56", 6)},
             {"rc4", rc4},
             {"cryptoapi", cryptoapi}}) {
      // `filepass` is captured by value: it refers to an element of the temporary list this loop
      // runs over, which is gone when the function is called in the last loop.
      files.push_back({stem, [filepass](const std::string& path) {
                         WriteCompound(path, {{"Workbook", EncryptedGlobals(true, filepass)}});
                       }});
    }
    // The older format differs in three ways: its stream is called "Book", its BOF is shorter, and
    // the FILEPASS body is four bytes without the leading type field of the others.
    files.push_back({"biff5", [](const std::string& path) {
                       WriteCompound(path, {{"Book", EncryptedGlobals(false, "\x34\x12\x78\x56")}});
                     }});
  }
  // Applies to .xls, .xlsx and .fods names alike, for the file's content decides and not its name.
  if (extension != "ods") {
    // An encrypted Office Open XML package, whatever its name says.
    files.push_back({"package", [](const std::string& path) {
                       WriteCompound(path, {{"EncryptionInfo", std::string(64, '\x04')},
                                            {"EncryptedPackage", std::string(512, '\x7f')}});
                     }});
  }
  // A flat .fods is a single XML file and has no manifest, so this form exists for .ods alone.
  if (extension == "ods") {
    files.push_back(
        {"odf", [](const std::string& path) { WriteFile(path, EncryptedOpenDocument()); }});
  }
  for (const auto& [stem, make] : files) {
    SCOPED_TRACE(stem);
    make(dir_ / Name(stem));
    // Asks the detection directly first, so a failure shows whether it or the run's handling of
    // its answer is at fault.
    EXPECT_TRUE(sheet::EncryptionOf(dir_ / Name(stem)).has_value());
    EXPECT_EQ(Run(Name(stem)), kErrEncrypted) << error_;
    EXPECT_NE(error_.find("password"), std::string::npos) << error_;
  }
  // Protected against editing only: not encrypted.
  Make(dir_.path().string(), Name("locked"), ProtectedFlat(false));
  // The counterpart: a check that took every kind of protection for encryption would pass the loop
  // above and fail here.
  EXPECT_EQ(sheet::EncryptionOf(dir_ / Name("locked")), std::nullopt);
}

TEST_P(FaultCases, CopyKeepsThePickedRightsAndANameWithoutExtensionRuns) {
  Make(Name("private"), {Code("7sgFGt/Mv-V"), Code("END")});
  ::chmod((dir_ / Name("private")).c_str(), 0600);
  // 0600 is narrower than what a new file usually gets, so a copy made without carrying the rights
  // over would show in the mode below.
  ASSERT_EQ(Run(Name("private")), 0) << error_;
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / Copy(Name("private"))).c_str(), &info), 0);
  // st_mode also holds the file's type; the mask leaves the nine permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Make(Name("bare"), {Code("7sgFGt/Mv-V"), Code("END")});
  // Made under a name with an extension and then renamed, so that the run meets a workbook whose
  // name says nothing about its type.
  fs::rename(dir_ / Name("bare"), dir_ / "bare");
  ASSERT_EQ(Run("bare"), 0) << error_;
  // The first code is in row 1, as this sheet has no heading, so its first result is in B1.
  EXPECT_EQ(Cells(dir_ / ("bare" + std::string(kStamp)), {"B1"}), std::vector<CellValue>{7.0});
}

// A small file system of its own, filled so that the copy or the save
// finds no room.
class SmallDisk {
 public:
  // Mounting needs root, so it is not even tried otherwise. A failure is not an error here:
  // mounted() tells the test to skip, and the folder is then an ordinary one that must not be
  // filled.
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directory(at_);
    mounted_ =
        ::geteuid() == 0 && ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=4m,mode=0755") == 0;
  }
  ~SmallDisk() {
    // Detaching works even while a file in it is still open. The disk is a local of the test, so
    // it is unmounted before the fixture's dir_, which contains it, is removed.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Leaves about `room` bytes free.
  void Fill(std::uintmax_t room) {
    // The free space is measured with what is on the disk at that moment, so an earlier filler
    // must be removed before the next Fill. With 4,000,000 bytes free and `room` 10,000 the filler
    // takes 3,990,000; if less than `room` is free, nothing is written.
    const std::uintmax_t free = fs::space(at_).available;
    if (free > room) WriteFile((at_ / "filler").string(), std::string(free - room, '\0'));
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_P(FaultCases, FullDiskAtTheCopyOrTheSave) {
  if (std::string(GetParam().extension) == "ods") GTEST_SKIP() << ".xls and .xlsx cover it";
  SmallDisk disk(dir_.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "needs root, to mount a small tmpfs";
  const std::string folder = (dir_.path() / "disk").string();
  std::vector<FlatRow> rows = {Code("Terrain")};
  // The heading is row 1, so the 300 codes fill rows 2 to 301 and END is in row 302.
  for (int i = 0; i < 300; ++i) rows.push_back(Code("7sgFGt/Mv-V" + std::to_string(i)));
  rows.push_back(Code("END"));
  Make(Name("full"), rows);
  // The workbook is made outside the small disk and copied in, so the office's own work needs no
  // room there.
  fs::copy_file(dir_ / Name("full"), folder + "/" + Name("full"));
  const std::uintmax_t size = fs::file_size(folder + "/" + Name("full"));

  // The copy cannot be made whole: nothing of it stays.
  disk.Fill(size / 2);
  // With half the file's size free the copy breaks off in the middle. For a file of 40,000 bytes
  // that leaves 20,000.
  EXPECT_EQ(Run(Name("full"), folder), kErrCannotWrite);
  EXPECT_NE(error_.find("No space left on device"), std::string::npos) << error_;
  EXPECT_FALSE(fs::exists(folder + "/" + Copy(Name("full"))));
  fs::remove(folder + "/filler");

  // Room for the copy but not for the saved one beside it: the copy stays
  // as it was made.
  disk.Fill(size + size / 2);
  // One and a half times the size is free: of 60,000 bytes the copy takes 40,000, and the 20,000
  // left are too few to save the changed workbook next to it.
  EXPECT_EQ(Run(Name("full"), folder), kErrCannotWrite);
  EXPECT_NE(error_.find("No space left on device"), std::string::npos) << error_;
  EXPECT_NE(error_.find("left as it was"), std::string::npos) << error_;
  // Row 301 is the last code, so the rows were all worked through and it was the save that failed.
  EXPECT_EQ(Newest(), "...row: 301");
  // A2 holds its code and B2 is empty: the copy on the disk is whole and has none of the results.
  EXPECT_EQ(Cells(folder + "/" + Copy(Name("full")), {"A2", "B2"}),
            (std::vector<CellValue>{std::u16string(u"7sgFGt/Mv-V0"), std::monostate{}}));
}

std::vector<Target> Targets() {
  // The office is run on three file types, while each engine of our own is run on the types it
  // takes; "ods" takes both the zipped and the flat form.
  std::vector<Target> targets = {
      {"office", EngineChoice{"office"}, "xls"},
      {"office", EngineChoice{"office"}, "xlsx"},
      {"office", EngineChoice{"office"}, "ods"},
  };
  // With the switch set to 0 this row is left out and the office's .xls row still covers the
  // format.
  if (SOLVANE_FAULTS_XLS_ENGINE_ROWS) targets.push_back({"xls", EngineChoice{"xls"}, "xls"});
  targets.push_back({"xlsx", EngineChoice{"xlsx"}, "xlsx"});
  targets.push_back({"ods", EngineChoice{"ods"}, "ods"});
  targets.push_back({"ods", EngineChoice{"ods"}, "fods"});
  return targets;
}

INSTANTIATE_TEST_SUITE_P(Engines, FaultCases, testing::ValuesIn(Targets()),
                         [](const testing::TestParamInfo<Target>& target) {
                           // Test names must be unique and made of letters, digits and
                           // underscores. The engine alone would repeat, so the extension is
                           // added: "office_xls", "xls_xls", "ods_fods".
                           return std::string(target.param.engine) + "_" + target.param.extension;
                         });

}  // namespace
}  // namespace solvane
