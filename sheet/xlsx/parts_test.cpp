// The edits a save makes outside the written worksheet, on literal parts:
// the recalculation mark of the workbook part, the calculation chain
// without the entries of replaced formulas, a table's renamed columns.
#include "sheet/xlsx/parts.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sheet/package/package.h"
#include "sheet/testing/hostile_zip.h"

namespace solvane::sheet::xlsx {
namespace {

using testing_files::Stored;

constexpr char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A package of one worksheet whose workbook part is `workbook`, with the
// parts `more` ({name, xml}) beside it.
package::Package PackageWith(const std::string& workbook,
                             const std::vector<std::pair<std::string, std::string>>& more = {}) {
  // The parts a workbook needs to be found: the package's relationship leads to xl/workbook.xml,
  // and the workbook's rId1 leads to the worksheet. A workbook text given to this function must
  // therefore name its sheet with r:id="rId1".
  std::vector<testing_files::Member> members = {
      Stored(
          "[Content_Types].xml",
          R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
          R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
          R"(<Default Extension="xml" ContentType="application/xml"/>)"
          R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
          R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>)"),
      Stored(
          "_rels/.rels",
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"),
      Stored(
          "xl/_rels/workbook.xml.rels",
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"),
      Stored("xl/workbook.xml", workbook),
      Stored("xl/worksheets/sheet1.xml",
             std::string(R"(<worksheet xmlns=")") + kMain + R"("><sheetData/></worksheet>)")};
  // These parts get no Override and no relationship, so nothing leads to them from the workbook. A
  // test has to hand their part name to the function it tries, as the chain and table tests do.
  for (const auto& [name, xml] : more) members.push_back(Stored(name, xml));
  return package::Package(testing_files::Zip(members), "The workbook \"t.xlsx\"");
}

// `in` and `out` are only what stands between the workbook's start tag and its end tag; the loop
// puts both around them. `what` is printed when the case fails.
struct Case {
  const char* what;
  std::string in;
  std::string out;
};

TEST(WorkbookPartEdit, MarksTheWorkbookForRecalculationOnLoad) {
  // The root declares the r prefix as well, as the sheet element names its relationship with r:id.
  const std::string root =
      std::string(R"(<workbook xmlns=")") + kMain +
      R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
  const std::string sheets = R"(<sheets><sheet name="Codes" sheetId="1" r:id="rId1"/></sheets>)";
  // The second case shows that the attribute is not changed in place: the old one is taken out and
  // the new one appended, so fullCalcOnLoad moves behind calcId. The third puts the new element
  // between definedNames and oleSize, the order the schema asks for.
  const std::vector<Case> cases = {
      {"a calcPr gets the attribute", sheets + R"(<calcPr calcId="191029"/>)",
       sheets + R"(<calcPr calcId="191029" fullCalcOnLoad="1"/>)"},
      {"one that says 0 says 1", sheets + R"(<calcPr fullCalcOnLoad="0" calcId="1"></calcPr>)",
       sheets + R"(<calcPr calcId="1" fullCalcOnLoad="1"></calcPr>)"},
      {"where there is none, one goes after the sheets and defined names",
       sheets +
           R"(<definedNames><definedName name="x">1</definedName></definedNames><oleSize ref="A1"/>)",
       sheets +
           R"(<definedNames><definedName name="x">1</definedName></definedNames><calcPr fullCalcOnLoad="1"/><oleSize ref="A1"/>)"},
      {"and at the end of a workbook without more", sheets,
       sheets + R"(<calcPr fullCalcOnLoad="1"/>)"},
  };
  for (const Case& c : cases) {
    const WorkbookPart book = ReadWorkbook(PackageWith(root + c.in + "</workbook>"));
    // The whole text is compared, so a byte changed anywhere else in the workbook part fails the
    // case too.
    EXPECT_EQ(MarkedForRecalculation(book), root + c.out + "</workbook>") << c.what;
  }
}

TEST(WorkbookPartEdit, WritesTheNewCalcPrWithTheWorkbooksPrefix) {
  const std::string in =
      std::string(R"(<x:workbook xmlns:x=")") + kMain +
      R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><x:sheets><x:sheet name="Codes" sheetId="1" r:id="rId1"/></x:sheets></x:workbook>)";
  // Here the main namespace has the prefix x and there is no default namespace. A calcPr written
  // without the prefix would belong to no namespace, and a reader would not see it as the setting.
  const WorkbookPart book = ReadWorkbook(PackageWith(in));
  std::string out = in;
  // Nothing follows the sheets in this workbook, so the new element is expected right before the
  // end tag.
  out.insert(out.find("</x:workbook>"), R"(<x:calcPr fullCalcOnLoad="1"/>)");
  EXPECT_EQ(MarkedForRecalculation(book), out);
}

TEST(CalcChainEdit, LeavesOutTheEntriesOfReplacedFormulas) {
  const std::string root = std::string(R"(<calcChain xmlns=")") + kMain + R"(">)";
  const std::string workbook =
      std::string(R"(<workbook xmlns=")") + kMain +
      R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Codes" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  // `removed` holds pairs of sheet id and cell address, both as the chain writes them, and `in`
  // and `out` are the entries inside the calcChain element.
  struct ChainCase {
    const char* what;
    std::string in;
    std::set<std::pair<std::string, std::string>> removed;
    std::optional<std::string> out;  // nothing: the chain goes
  };
  // An entry without i belongs to the sheet of the entry before it. In the first case B1 is thus
  // on sheet 1, and the pair {"2", "C1"} takes out only the last entry. In the second, A1 goes and
  // B1 would lose its sheet, so B1 gets i="1", while C1 still takes it from B1 and stays as it
  // was.
  const std::vector<ChainCase> cases = {
      {"an entry goes, the others stay as they were",
       R"(<c r="A1" i="1"/><c r="B1"/><c r="C1" i="2" l="1"/>)",
       {{"2", "C1"}},
       R"(<c r="A1" i="1"/><c r="B1"/>)"},
      {"the entry after a removed one gets the sheet id it took from it",
       R"(<c r="A1" i="1"/><c r="B1"/><c r="C1"/>)",
       {{"1", "A1"}},
       R"(<c r="B1" i="1"/><c r="C1"/>)"},
      {"nothing left, no chain",
       R"(<c r="A1" i="1"/><c r="B1"/>)",
       {{"1", "A1"}, {"1", "B1"}},
       std::nullopt},
  };
  for (const ChainCase& c : cases) {
    const package::Package package =
        PackageWith(workbook, {{"xl/calcChain.xml", root + c.in + "</calcChain>"}});
    const std::optional<std::string> out = CalcChainWithout(package, "xl/calcChain.xml", c.removed);
    // An empty calcChain element is not what is expected when no entry is left, but no text at
    // all, which tells the caller to drop the part.
    if (!c.out) {
      EXPECT_EQ(out, std::nullopt) << c.what;
    } else {
      EXPECT_EQ(out, root + *c.out + "</calcChain>") << c.what;
    }
  }
}

TEST(TablePartEdit, RenamesOnlyTheColumnsWhoseNameChanges) {
  const std::string workbook =
      std::string(R"(<workbook xmlns=")") + kMain +
      R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Codes" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  const std::string head =
      std::string(R"(<table xmlns=")") + kMain +
      R"(" id="1" name="T" displayName="T" ref="A1:C3"><tableColumns count="3">)";
  const std::string in =
      head +
      R"(<tableColumn id="1" name="a"/><tableColumn name="b" id="2"/><tableColumn id="3" name="c"/></tableColumns></table>)";
  const package::Package package = PackageWith(workbook, {{"xl/tables/table1.xml", in}});
  // The last argument is the worksheet part whose relationship would name the table; this package
  // has no such relationship, and the table is read by its own part name.
  const TablePart table = ReadTable(package, "xl/tables/table1.xml", "xl/worksheets/sheet1.xml");
  // The first column keeps its name and so its bytes. The second has name before id, and the new
  // name comes out behind id, with & and the quotes escaped for an attribute. The third holds a
  // literal "_x0041_", which would read back as "A", so its underscore is written as "_x005F_".
  EXPECT_EQ(
      TableWithColumnNames(table, {u"a", u"x&\"y\"", u"c_x0041_"}),
      head +
          R"(<tableColumn id="1" name="a"/><tableColumn id="2" name="x&amp;&quot;y&quot;"/><tableColumn id="3" name="c_x005F_x0041_"/></tableColumns></table>)");
}

}  // namespace
}  // namespace solvane::sheet::xlsx
