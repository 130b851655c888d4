/*
 * Finds and reads the parts of an Excel workbook package, and builds patched copies of their XML
 * without writing it anew. KindOf decides from the package relationships and the content types
 * what the package is; ReadWorkbook refuses what cannot be written, then follows the workbook's
 * relationships to its sheets, shared strings, styles and calculation chain. The XML handlers
 * record the byte ranges of the tags they meet, and the functions that return new XML splice at
 * those ranges and copy the rest as it stands. A range therefore holds only for the very text it
 * was read from. Refusals are thrown as NotWorkbook or Declined.
 */
#include "sheet/xlsx/parts.h"

#include <algorithm>
#include <cstdio>

#include "interpret/utf.h"
#include "sheet/declined.h"
#include "sheet/files.h"
#include "sheet/names.h"
#include "sheet/package/xml_writer.h"
#include "sheet/remedies.h"

namespace solvane::sheet::xlsx {

using package::NotWorkbook;
using package::Package;
using package::ReadXml;
using package::XmlEnd;
using package::XmlHandler;
using package::XmlStart;

namespace {

// Prefix of both the Strict namespaces and the Strict relationship types, so KindOf tests a
// relationship type with it and WorkbookReader the namespace of the root element.
constexpr std::string_view kStrictRoot = "http://purl.oclc.org/ooxml/";
// The roots relationship types are named under, Transitional and Strict.
constexpr std::string_view kRelationshipRoots[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/",
    "http://schemas.microsoft.com/office/2006/relationships/",
};

// Compared whole and with case in KindOf. A main part of a type neither here nor the binary one
// makes the package kOther, which ReadWorkbook refuses.
constexpr std::string_view kWorkbookTypes[] = {
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
    "application/vnd.ms-excel.template.macroEnabled.main+xml",
};
constexpr std::string_view kBinaryWorkbookType =
    "application/vnd.ms-excel.sheet.binary.macroEnabled.main";

// The remedy given with each Declined that is built in these functions.
const std::string kResave = std::string(remedy::kResave) + " as an Excel Workbook (.xlsx)";

// Folds ASCII letters only and whatever the locale, so the bytes of a UTF-8 name beyond ASCII pass
// unchanged and the length stays the same.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The size test makes this an exact match of root plus kind. With the prefix and suffix tests
// alone, a type with further text between the two, such as the root, "x/" and "styles", would pass
// as "styles".
bool IsKind(std::string_view type, std::string_view kind) {
  for (std::string_view root : kRelationshipRoots) {
    if (type.size() == root.size() + kind.size() && type.starts_with(root) &&
        type.ends_with(kind)) {
      return true;
    }
  }
  return false;
}

// Reads the content types part: the type of the workbook part found through
// the package relationships is what says which kind of package this is.
struct TypesReader : XmlHandler {
  std::map<std::string, std::string> overrides;  // lower-case part name -> type
  // Bytes of each Override element, under the same lower-case key as `overrides`. When a part is
  // listed twice, the later element replaces the earlier in both maps.
  std::map<std::string, std::pair<std::size_t, std::size_t>> override_bytes;
  std::map<std::string, std::string> defaults;  // lower-case extension -> type
  void Start(const XmlStart& tag) override {
    if (tag.depth != 2 || tag.name.uri != kContentTypesNs) return;
    if (tag.name.local == "Override") {
      std::string part(tag.Attribute({}, "PartName").value_or(""));
      // A PartName is written from the package root, "/xl/workbook.xml", while entries and
      // resolved targets have no leading slash; without this cut TypeOf would not find the part.
      if (part.starts_with("/")) part.erase(0, 1);
      part = Lower(part);
      overrides[part] = std::string(tag.Attribute({}, "ContentType").value_or(""));
      // The pointer stays good while more parts are added, since a std::map does not move its
      // nodes.
      last_override = &(override_bytes[part] = {tag.begin, tag.end});
    } else if (tag.name.local == "Default") {
      defaults[Lower(tag.Attribute({}, "Extension").value_or(""))] =
          std::string(tag.Attribute({}, "ContentType").value_or(""));
    }
  }
  std::pair<std::size_t, std::size_t>* last_override = nullptr;
  void End(const XmlEnd& end) override {
    if (end.depth != 2 || end.name.uri != kContentTypesNs || end.name.local != "Override") return;
    // The element's bytes run to its end tag, if it has one.
    if (last_override != nullptr && last_override->first == end.start_begin) {
      // Start recorded the start tag alone. Cutting only that out of an element written with a
      // separate end tag would leave the end tag behind and break the XML.
      last_override->second = end.end;
    }
  }
  // An Override for the part wins over the Default for its extension, the text after the last dot.
  // "xl/workbook.xml" is looked up whole first, then as "xml". With neither, the type is empty and
  // matches no known kind.
  std::string TypeOf(const std::string& part) const {
    if (auto it = overrides.find(Lower(part)); it != overrides.end()) return it->second;
    const std::size_t dot = part.rfind('.');
    if (dot == std::string::npos) return {};
    if (auto it = defaults.find(Lower(part.substr(dot + 1))); it != defaults.end())
      return it->second;
    return {};
  }
};

// A package without a content types part gives empty maps rather than an error, so KindOf ends at
// kOther for it unless the relationship is Strict.
TypesReader ReadTypes(const Package& package) {
  TypesReader types;
  if (const package::PackageEntry* entry = FindPart(package, "[Content_Types].xml")) {
    ReadXml(package.Read(entry->name), package.name(), entry->name, types);
  }
  return types;
}

// The workbook part named by the package's officeDocument relationship.
std::optional<Relationship> OfficeDocument(const Package& package) {
  if (!FindPart(package, "_rels/.rels")) return std::nullopt;
  Relationships root = ReadRelationships(package, "");
  const Relationship* document = root.OfKind("officeDocument");
  if (document == nullptr) return std::nullopt;
  // Returned as a copy, because `document` points into `root`, which ends with this function.
  return *document;
}

// Fills `book` from the workbook part as it is parsed. It holds references to the book and the
// file name, so both must outlive it.
struct WorkbookReader : XmlHandler {
  WorkbookPart& book;
  const std::string& file;
  int calc_pr_depth = 0;
  explicit WorkbookReader(WorkbookPart& b, const std::string& f) : book(b), file(f) {}
  // Grows in step with book.sheets: index i is the same sheet in both, which FindSheetParts relies
  // on when it fills in the parts.
  std::vector<std::pair<std::u16string, std::string>> sheets;  // name, relationship id
  // The children of <workbook> that follow calcPr.
  static bool AfterCalcPr(std::string_view local) {
    // The schema fixes the order of the children of <workbook>, so a calcPr that is added must
    // stand before the first of these that is present.
    static constexpr std::string_view kAfter[] = {
        "oleSize",       "customWorkbookViews", "pivotCaches",       "smartTagPr", "smartTagTypes",
        "webPublishing", "fileRecoveryPr",      "webPublishObjects", "extLst"};
    return std::find(std::begin(kAfter), std::end(kAfter), local) != std::end(kAfter);
  }
  // Set once calc_pr_at points at such a later sibling. Only the first counts; a later one would
  // put calcPr after elements it must precede.
  bool placed = false;
  void Start(const XmlStart& tag) override {
    if (tag.depth == 1) {
      // Tested before the name of the root, since a Strict root is not in the main namespace and
      // would otherwise be reported as no workbook. KindOf looks only at the relationship type, so
      // this also catches a Strict part that is related in the Transitional way.
      if (tag.name.uri.starts_with(kStrictRoot)) {
        throw Declined(file +
                           " is saved as Strict Open XML, which the engine for Excel workbooks "
                           "does not write.",
                       kResave);
      }
      if (!tag.name.Is(kMainNs, "workbook")) {
        throw NotWorkbook(file, "its workbook part " + book.part + " holds no workbook");
      }
      // Kept so that an added calcPr gets the same prefix as the root and so falls in the same
      // namespace.
      book.prefix = std::string(tag.name.prefix);
      return;
    }
    if (tag.depth == 2 && tag.name.uri == kMainNs) {
      if (tag.name.local == "workbookPr") {
        // A missing attribute counts as "0", the 1900 date system.
        const std::string_view v = tag.Attribute({}, "date1904").value_or("0");
        book.date1904 = v == "1" || v == "true";
      } else if (tag.name.local == "calcPr") {
        // Covers the start tag only, which is enough, as MarkedForRecalculation changes nothing
        // but an attribute in it.
        book.calc_pr = std::pair{tag.begin, tag.end};
      } else if (!placed && !book.calc_pr && AfterCalcPr(tag.name.local)) {
        book.calc_pr_at = tag.begin;
        placed = true;
      }
    }
    if (tag.depth == 3 && tag.name.Is(kMainNs, "sheet")) {
      auto name = tag.Attribute({}, "name");
      auto id = tag.Attribute(kRelationshipsNs, "id");
      if (!name || !id) throw NotWorkbook(file, "a sheet in " + book.part + " has no name or part");
      // Stops the two sheet lists from growing with the size of the XML, before FindSheetParts
      // looks up any part.
      if (book.sheets.size() >= package::kMaxPackageEntries) {
        throw NotWorkbook(file, "its workbook part " + book.part +
                                    " names more sheets than a "
                                    "package can hold");
      }
      // The part is left empty here, because the workbook names only a relationship id and the
      // relationships are read after this parse.
      book.sheets.push_back(
          {FromUtf8(*name), std::string(tag.Attribute({}, "sheetId").value_or("")), {}});
      sheets.emplace_back(FromUtf8(*name), std::string(*id));
    }
  }
  void End(const XmlEnd& end) override {
    // With neither a calcPr nor a later sibling, the place for a new one is just before the root's
    // end tag.
    if (end.depth == 1 && !placed && !book.calc_pr) book.calc_pr_at = end.begin;
  }
};

// Collects the strings in file order, so that a position in `strings` is the index cells refer to.
// The text of all the runs of an item is joined: <si><r><t>ab</t></r><r><t>c</t></r></si> gives
// "abc". Text inside <rPh>, a reading aid, is left out.
struct SharedStringsReader : XmlHandler {
  // 8,388,608 strings. The test comes before the push, so exactly that many are still accepted.
  static constexpr std::size_t kMaxStrings = std::size_t{1} << 23;
  explicit SharedStringsReader(const std::string& f) : file(f) {}
  const std::string& file;
  std::vector<std::u16string> strings;
  std::string current;
  int phonetic = 0;  // inside <rPh> or <phoneticPr>
  bool in_text = false;
  void Start(const XmlStart& tag) override {
    if (tag.name.uri != kMainNs) return;
    if (tag.depth == 2 && tag.name.local == "si") current.clear();
    if (tag.name.local == "rPh") ++phonetic;
    // Depth 3 is a <t> directly in <si>, and deeper ones lie in runs. The flag is worked out anew
    // at each start tag of the main namespace.
    in_text = tag.name.local == "t" && phonetic == 0 && tag.depth >= 3;
  }
  void End(const XmlEnd& end) override {
    if (end.name.uri != kMainNs) return;
    if (end.name.local == "rPh") --phonetic;
    if (end.name.local == "t") in_text = false;
    if (end.depth == 2 && end.name.local == "si") {
      // A hostile part of empty strings would cost some six times its size.
      if (strings.size() >= kMaxStrings) {
        throw NotWorkbook(file, "its shared strings are more than " + std::to_string(kMaxStrings));
      }
      // An item without text still adds an empty string; skipping it would shift the index of each
      // string after it. Escapes are undone only now, when the whole item is joined, so one that
      // arrives in two pieces of text is still recognised.
      strings.push_back(UnescapedText(current));
    }
  }
  void Text(std::string_view text) override {
    if (in_text) current += text;
  }
};

// locked[i] tells whether the i-th format of cellXfs locks its cells. The xf elements of other
// lists, such as cellStyleXfs, have numbering of their own and must not be counted, hence
// in_cell_xfs.
struct StylesReader : XmlHandler {
  std::vector<bool> locked;
  bool in_cell_xfs = false;
  void Start(const XmlStart& tag) override {
    if (tag.name.uri != kMainNs) return;
    if (tag.depth == 2 && tag.name.local == "cellXfs") in_cell_xfs = true;
    if (!in_cell_xfs) return;
    // A format counts as locked until a protection child says otherwise, as the file format has
    // it.
    if (tag.depth == 3 && tag.name.local == "xf") locked.push_back(true);
    // The child belongs to the xf pushed last, since elements arrive in document order. A
    // protection that only sets some other attribute leaves the format locked.
    if (tag.depth == 4 && tag.name.local == "protection" && !locked.empty()) {
      const std::string_view v = tag.Attribute({}, "locked").value_or("1");
      locked.back() = !(v == "0" || v == "false");
    }
  }
  void End(const XmlEnd& end) override {
    if (end.depth == 2 && end.name.Is(kMainNs, "cellXfs")) in_cell_xfs = false;
  }
};

}  // namespace

// Only builds the refusal; the caller has to throw it.
Declined Unsound(const std::string& file, const std::string& what) {
  return Declined(file + " cannot be patched soundly: " + what + ".", kResave);
}

// An exact name wins, so where two entries differ only in case each can still be reached by its
// own spelling. The entry found may be spelled unlike `part`; callers go on with entry->name.
// Returns null if there is none, and otherwise a pointer into the package's entries.
const package::PackageEntry* FindPart(const Package& package, std::string_view part) {
  if (const package::PackageEntry* exact = package.Find(part)) return exact;
  for (const package::PackageEntry& entry : package.entries()) {
    if (entry.name.size() == part.size() &&
        package::AsciiLower(entry.name) == package::AsciiLower(part)) {
      return &entry;
    }
  }
  return nullptr;
}

// Turns a relationship target into a part name. From "xl/worksheets/sheet1.xml", "../media/a.png"
// gives "xl/media/a.png": the folder pieces are "xl" and "worksheets", and ".." drops the second.
// A target with a leading slash ignores the source. There is no result for a target with "://",
// one that climbs above the package root, or one that leaves no piece.
std::optional<std::string> ResolveTarget(std::string_view source, std::string_view target) {
  if (target.find("://") != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts;
  if (!target.starts_with("/")) {
    // The folder of the source part.
    std::string_view folder =
        source.substr(0, source.rfind('/') == std::string_view::npos ? 0 : source.rfind('/'));
    std::size_t at = 0;
    while (at < folder.size()) {
      const std::size_t next = std::min(folder.find('/', at), folder.size());
      if (next > at) parts.emplace_back(folder.substr(at, next - at));
      at = next + 1;
    }
  }
  std::size_t at = 0;
  while (at <= target.size()) {
    // After the last slash find gives npos, which min turns into the end of the target, so the
    // last piece is taken like the others.
    const std::size_t next = std::min(target.find('/', at), target.size());
    const std::string_view piece = target.substr(at, next - at);
    if (piece == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.emplace_back(piece);
    }
    at = next + 1;
  }
  std::string out;
  for (const std::string& piece : parts) out += (out.empty() ? "" : "/") + piece;
  if (out.empty()) return std::nullopt;
  return out;
}

// by_id holds positions rather than pointers, so it stays right when the object is copied or
// moved. The pointer returned lives only as long as `list` is unchanged.
const Relationship* Relationships::Find(std::string_view id) const {
  auto it = by_id.find(id);
  return it == by_id.end() ? nullptr : &list[it->second];
}

// The first of that kind in file order, if there are several.
const Relationship* Relationships::OfKind(std::string_view kind) const {
  for (const Relationship& r : list) {
    if (IsKind(r.type, kind)) return &r;
  }
  return nullptr;
}

// The relationships of "xl/workbook.xml" are in "xl/_rels/workbook.xml.rels", and those of the
// package itself, with an empty source, in "_rels/.rels". A source without such a part simply has
// no relationships: the list comes back empty, with `part` set to the name it would have.
Relationships ReadRelationships(const Package& package, std::string_view source) {
  Relationships out;
  const std::size_t slash = source.rfind('/');
  const std::string folder(slash == std::string_view::npos ? "" : source.substr(0, slash + 1));
  const std::string file(slash == std::string_view::npos ? source : source.substr(slash + 1));
  out.part = folder + "_rels/" + file + ".rels";
  const package::PackageEntry* entry = FindPart(package, out.part);
  if (entry == nullptr) return out;
  out.part = entry->name;
  struct Reader : XmlHandler {
    Relationships& out;
    std::string_view source;
    Reader(Relationships& o, std::string_view s) : out(o), source(s) {}
    void Start(const XmlStart& tag) override {
      if (tag.depth != 2 || !tag.name.Is(kPackageRelationshipsNs, "Relationship")) return;
      Relationship r;
      r.id = tag.Attribute({}, "Id").value_or("");
      r.type = tag.Attribute({}, "Type").value_or("");
      // An external target is no part of the package. Its target is left empty, as is one that
      // does not resolve, and callers take an empty target for no part.
      const bool external = tag.Attribute({}, "TargetMode").value_or("") == "External";
      if (!external)
        r.target = ResolveTarget(source, tag.Attribute({}, "Target").value_or("")).value_or("");
      r.begin = tag.begin;
      r.end = tag.end;
      out.list.push_back(std::move(r));
    }
    void End(const XmlEnd& end) override {
      if (end.depth == 2 && !out.list.empty() && out.list.back().begin == end.start_begin) {
        out.list.back().end = end.end;
      }
    }
  } reader(out, source);
  ReadXml(package.Read(out.part), package.name(), out.part, reader);
  // Runs once the list is complete. emplace keeps the entry already there, so of two relationships
  // with one id the first is found.
  for (std::size_t i = 0; i < out.list.size(); ++i) out.by_id.emplace(out.list[i].id, i);
  return out;
}

// For parts that must exist: unlike FindPart it throws when there is none. Offsets have to be
// taken from the text returned here, not from the raw bytes of the entry.
std::string ReadPart(const Package& package, const std::string& part) {
  const package::PackageEntry* entry = FindPart(package, part);
  if (entry == nullptr) {
    throw NotWorkbook(package.name(), "its part " + Clipped(part) + " is missing");
  }
  return package::DeclaredUtf8(package.Read(entry->name));
}

// Strict is settled by the relationship type alone, before the content types are read. Otherwise
// the content type of the main part decides.
PackageKind KindOf(const Package& package) {
  std::optional<Relationship> document = OfficeDocument(package);
  if (!document) return PackageKind::kOther;
  if (document->type.starts_with(kStrictRoot)) return PackageKind::kStrict;
  const std::string type = ReadTypes(package).TypeOf(document->target);
  if (type == kBinaryWorkbookType) return PackageKind::kBinary;
  for (std::string_view known : kWorkbookTypes) {
    if (type == known) return PackageKind::kSpreadsheetMl;
  }
  return PackageKind::kOther;
}

// Gives no refusal for kOther either, so a caller must deal with that kind itself, as ReadWorkbook
// does.
std::optional<Declined> Unwritable(PackageKind kind, const std::string& file) {
  if (kind == PackageKind::kStrict) {
    return Declined(file +
                        " is an Excel workbook saved as Strict Open XML, which the engine "
                        "for Excel workbooks does not write.",
                    kResave);
  }
  if (kind == PackageKind::kBinary) {
    return Declined(file +
                        " is an Excel Binary Workbook (.xlsb), which the engine for Excel "
                        "workbooks does not write.",
                    kResave);
  }
  return std::nullopt;
}

// The keys are lower-case part names without a leading slash, and a lookup has to use the same
// form.
ContentTypes ReadContentTypes(const Package& package) {
  ContentTypes out;
  out.overrides = ReadTypes(package).override_bytes;
  return out;
}

namespace {

// The part of each sheet of `book`, `sheets` its names and relationship
// ids as the workbook part lists them.
void FindSheetParts(const Package& package,
                    const std::vector<std::pair<std::u16string, std::string>>& sheets,
                    WorkbookPart& book) {
  const std::string& file = package.name();
  // Two sheets on one part would each rewrite it at a save, the one undoing
  // the other's writes.
  std::set<std::string> taken;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // A null result is an id that the relationships do not hold; an empty target is an external or
    // unresolvable one. Neither can be read or patched as a sheet.
    const Relationship* r = book.relationships.Find(sheets[i].second);
    if (r == nullptr || r->target.empty()) {
      throw Unsound(file, "the sheet \"" + Clipped(ToUtf8(sheets[i].first)) +
                              "\" names a part that the workbook does not relate to");
    }
    if (IsKind(r->type, "worksheet")) {
      const package::PackageEntry* entry = FindPart(package, r->target);
      if (entry == nullptr) {
        throw Unsound(file, "the part " + Clipped(r->target) + " of sheet \"" +
                                Clipped(ToUtf8(sheets[i].first)) + "\" is missing");
      }
      // Compares the entry's own name, not the target, so that two targets that differ only in
      // case are seen as one part.
      if (!taken.insert(entry->name).second) {
        throw Unsound(file, "the sheet \"" + Clipped(ToUtf8(sheets[i].first)) +
                                "\" names the part " + entry->name + " of another sheet");
      }
      // Only worksheets get a part. Chart, dialog and macro sheets pass the test below and keep an
      // empty one.
      book.sheets[i].part = entry->name;
    } else if (!IsKind(r->type, "chartsheet") && !IsKind(r->type, "dialogsheet") &&
               !IsKind(r->type, "xlMacrosheet") && !IsKind(r->type, "xlIntlMacrosheet")) {
      // A sheet on the relationship of the calculation chain, say, which a
      // save may take out.
      throw Unsound(file, "the sheet \"" + Clipped(ToUtf8(sheets[i].first)) +
                              "\" names a part that is no sheet");
    }
  }
}

}  // namespace

// The steps depend on each other: the kind is checked before any part is read, the part takes the
// package's own spelling before its relationships are looked up by it, and the sheet parts need
// both the parsed sheets and those relationships.
WorkbookPart ReadWorkbook(const Package& package) {
  const std::string& file = package.name();
  const PackageKind kind = KindOf(package);
  if (std::optional<Declined> refusal = Unwritable(kind, file)) throw *refusal;
  if (kind == PackageKind::kOther) {
    throw NotWorkbook(file,
                      "it is no Excel workbook: its package names no SpreadsheetML "
                      "workbook part");
  }
  WorkbookPart book;
  // The optional holds a value here, since KindOf gives kOther when there is no such relationship,
  // and that was refused above.
  book.part = OfficeDocument(package)->target;
  book.xml = ReadPart(package, book.part);
  // Not null, as ReadPart would have thrown for a missing part.
  book.part = FindPart(package, book.part)->name;
  WorkbookReader reader(book, file);
  ReadXml(book.xml, file, book.part, reader);
  book.relationships = ReadRelationships(package, book.part);
  FindSheetParts(package, reader.sheets, book);
  // These parts are optional: without a relationship, a target or an entry the name is empty, and
  // ReadSharedStrings and ReadLockedFormats take an empty name for no part.
  auto part_of = [&](std::string_view relationship) -> std::string {
    const Relationship* r = book.relationships.OfKind(relationship);
    if (r == nullptr || r->target.empty()) return {};
    const package::PackageEntry* entry = FindPart(package, r->target);
    return entry ? entry->name : std::string();
  };
  book.shared_strings = part_of("sharedStrings");
  book.styles = part_of("styles");
  book.calc_chain = part_of("calcChain");
  return book;
}

// Returns the workbook XML with fullCalcOnLoad="1" on its calcPr, which has the office recalculate
// everything on opening. An existing tag is edited in place; otherwise a new element goes in at
// calc_pr_at. The offsets are those of ReadWorkbook, so workbook.xml must not have changed since.
std::string MarkedForRecalculation(const WorkbookPart& workbook) {
  const std::string_view xml = workbook.xml;
  if (workbook.calc_pr) {
    const auto [begin, end] = *workbook.calc_pr;
    // The old attribute goes first, since a tag that carries the same attribute twice is not
    // well-formed XML.
    const std::string tag =
        WithAttribute(WithoutAttribute(xml.substr(begin, end - begin), "fullCalcOnLoad"),
                      " fullCalcOnLoad=\"1\"");
    return std::string(xml.substr(0, begin)) + tag + std::string(xml.substr(end));
  }
  // With the prefix "x" the new element is written as x:calcPr, and with none as calcPr.
  const std::string p = workbook.prefix.empty() ? "" : workbook.prefix + ":";
  std::string out(xml.substr(0, workbook.calc_pr_at));
  package::XmlWriter(out).Start(p + "calcPr").RawAttribute("fullCalcOnLoad", "1").CloseEmpty();
  out += xml.substr(workbook.calc_pr_at);
  return out;
}

// An empty part name stands for a workbook without shared strings and gives an empty list; a name
// that is not in the package throws.
std::vector<std::u16string> ReadSharedStrings(const Package& package, const std::string& part) {
  SharedStringsReader reader(package.name());
  if (!part.empty()) ReadXml(ReadPart(package, part), package.name(), part, reader);
  return std::move(reader.strings);
}

// Indexed by position in cellXfs. An empty part name gives an empty list.
std::vector<bool> ReadLockedFormats(const Package& package, const std::string& part) {
  StylesReader reader;
  if (!part.empty()) ReadXml(ReadPart(package, part), package.name(), part, reader);
  return std::move(reader.locked);
}

namespace {

struct CalcChainEntry {
  std::size_t begin, end;
  std::string sheet;  // the sheet id it has, its own or the one before's
  // Whether the tag itself has the "i" attribute, as opposed to an inherited sheet.
  bool own_sheet;
  bool removed;
};
// The entries of a calculation chain, each marked if `removed` holds it.
struct CalcChainReader : XmlHandler {
  std::vector<CalcChainEntry> entries;
  // Pairs of sheet id and cell reference, compared as text with the "i" and "r" of an entry. It is
  // a reference, so the caller's set must outlive the reader.
  const std::set<std::pair<std::string, std::string>>& removed;
  bool chain = false;  // the root is a calcChain
  explicit CalcChainReader(const std::set<std::pair<std::string, std::string>>& r) : removed(r) {}
  void Start(const XmlStart& tag) override {
    if (tag.depth == 1) chain = tag.name.Is(kMainNs, "calcChain");
    if (tag.depth != 2 || !tag.name.Is(kMainNs, "c")) return;
    auto i = tag.Attribute({}, "i");
    // An entry without "i" is on the sheet of the one before it: after <c r="A1" i="1"/>, <c
    // r="B1"/> is on sheet 1 too. The value is kept in full for each entry, so that a removal
    // further up cannot lose it.
    std::string sheet = i ? std::string(*i) : (entries.empty() ? "" : entries.back().sheet);
    const std::string cell(tag.Attribute({}, "r").value_or(""));
    const bool gone = removed.count({sheet, cell}) != 0;
    entries.push_back({tag.begin, tag.end, std::move(sheet), i.has_value(), gone});
  }
  void End(const XmlEnd& end) override {
    if (end.depth == 2 && !entries.empty() && entries.back().begin == end.start_begin) {
      entries.back().end = end.end;
    }
  }
};

}  // namespace

// Has three outcomes: the new XML, an empty string when the chain cannot be patched and has to be
// rebuilt, and nothing when no entry is left. A caller must tell the last two apart.
std::optional<std::string> CalcChainWithout(
    const Package& package, const std::string& part,
    const std::set<std::pair<std::string, std::string>>& removed) {
  const std::string xml = ReadPart(package, part);
  CalcChainReader reader(removed);
  ReadXml(xml, package.name(), part, reader);
  // The chain's relationship may name a part that holds something else (the
  // workbook part, a worksheet, the shared strings), which a save that
  // drops the chain would take out of the package, or rewrite twice.
  if (!reader.chain) {
    throw NotWorkbook(package.name(), "its calculation chain " + part + " holds none");
  }
  std::string out;
  std::size_t at = 0;
  std::string previous_sheet;  // of the last entry written
  bool any = false, dropped_before = false;
  for (const CalcChainEntry& e : reader.entries) {
    // Copies what stands between the entries, also before one that is dropped.
    out.append(xml, at, e.begin - at);
    at = e.end;
    if (e.removed) {
      dropped_before = true;
      continue;
    }
    std::string tag = xml.substr(e.begin, e.end - e.begin);
    // An entry without a sheet id takes the one before it: where the entry
    // before it went, it is given its own.
    if (!e.own_sheet && dropped_before && e.sheet != previous_sheet) {
      if (e.sheet.empty()) return std::string();  // no sheet to give it: rebuild the chain
      tag = WithAttribute(tag, " i=\"" + e.sheet + "\"");
    }
    out += tag;
    // The sheet that a following entry without "i" will inherit in the new text, which is why
    // dropped entries do not set it.
    previous_sheet = e.sheet;
    any = true;
    dropped_before = false;
  }
  out.append(xml, at);
  if (!any) return std::nullopt;
  return out;
}

// Cuts are half-open ranges in any order. From "abcdefghij", {7,9}, {2,5} and {3,4} leave "abfgj":
// sorted, {2,5} moves `at` to 5, {3,4} begins before that and is skipped, and {7,9} is cut. A
// skipped cut is skipped whole, so ranges should be nested or apart, not partly overlapping.
std::string WithoutRanges(std::string_view xml,
                          std::vector<std::pair<std::size_t, std::size_t>> cuts) {
  std::sort(cuts.begin(), cuts.end());
  std::string out;
  std::size_t at = 0;
  for (const auto& [begin, end] : cuts) {
    if (begin < at) continue;
    out.append(xml.substr(at, begin - at));
    at = end;
  }
  out.append(xml.substr(at));
  return out;
}

namespace {

bool IsHex(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Whether `text` holds an escape "_xHHHH_" at `at`.
template <class Text>
bool EscapeAt(const Text& text, std::size_t at) {
  // An escape is seven characters long. The size test comes first, so the indexing after it stays
  // within the text.
  if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') {
    return false;
  }
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (!IsHex(static_cast<char16_t>(text[i]))) return false;
  }
  return true;
}

}  // namespace

// Makes text that XML can hold and that UnescapedText turns back. U+0001 becomes "_x0001_". A
// literal "_x0041_" becomes "_x005F_x0041_": only its first "_" is escaped, and the rest is copied
// as it stands. Tabs and line breaks are left alone.
std::string EscapedText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool unfit =
        (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF;
    if (unfit || EscapeAt(text, i)) {
      // Seven characters and the closing null; a char16_t never needs more than four hex digits.
      char escape[8];
      std::snprintf(escape, sizeof escape, "_x%04X_", static_cast<unsigned>(c));
      for (const char* e = escape; *e != 0; ++e) out += static_cast<char16_t>(*e);
    } else {
      out += c;
    }
  }
  return ToUtf8(out);
}

std::u16string UnescapedText(std::string_view utf8) {
  std::u16string text = FromUtf8(utf8);
  // A shortcut for the usual text, which has no escape at all.
  if (text.find(u"_x") == std::u16string::npos) return text;
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The escapes writers make: of control characters, U+FFFE and U+FFFF
    // (which XML cannot hold, and EscapedText escapes), and of the "_" that
    // begins a literal "_xHHHH_". Others are read as they stand, as the
    // office reads them.
    const unsigned long code =
        EscapeAt(text, i)
            ? std::stoul(std::string(text.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                                     text.begin() + static_cast<std::ptrdiff_t>(i) + 6),
                         nullptr, 16)
            : 0x10000;
    // 0x10000 is more than four hex digits can give, so it marks a place without an escape.
    // "_x0041_" has code 0x41 and stays literal, while "_x000D_" becomes a carriage return.
    if (code < 0x20 || code == 0x5F || code == 0xFFFE || code == 0xFFFF) {
      out += static_cast<char16_t>(code);
      // With the loop's own step this passes the seven characters of the escape. In
      // "_x005F_x0041_" reading goes on at "x0041_", so the result is "_x0041_" and is not decoded
      // a second time.
      i += 6;
    } else {
      out += text[i];
    }
  }
  return out;
}

// ---- Tables -----------------------------------------------------------------

TablePart ReadTable(const Package& package, const std::string& part, const std::string& sheet) {
  TablePart out;
  // A missing part keeps the name asked for, and ReadPart on the next line then throws with it.
  out.part = FindPart(package, part) != nullptr ? FindPart(package, part)->name : part;
  out.xml = ReadPart(package, part);
  struct Reader : XmlHandler {
    TablePart& out;
    bool table = false;  // the root is a table
    explicit Reader(TablePart& o) : out(o) {}
    void Start(const XmlStart& tag) override {
      if (tag.depth == 1) {
        table = tag.name.Is(kMainNs, "table");
        if (!table) return;
        out.name = UnescapedText(tag.Attribute({}, "displayName").value_or(""));
        out.type = std::string(tag.Attribute({}, "tableType").value_or(""));
        out.ref = std::string(tag.Attribute({}, "ref").value_or(""));
        // A table has a header row unless the count is "0"; a missing attribute counts as 1.
        out.header_row = tag.Attribute({}, "headerRowCount").value_or("1") != "0";
      }
      if (table && tag.depth == 3 && tag.name.Is(kMainNs, "tableColumn")) {
        // The range is that of the start tag only, so what a column contains, such as its formula,
        // is not touched when the column is renamed.
        out.columns.push_back(
            {UnescapedText(tag.Attribute({}, "name").value_or("")), tag.begin, tag.end});
      }
    }
  } reader(out);
  ReadXml(out.xml, package.name(), out.part, reader);
  // A table relationship that names another part (the calculation chain,
  // say, which a save may take out) names no table.
  if (!reader.table) {
    throw NotWorkbook(package.name(), "a table of its worksheet " + sheet + " is no table");
  }
  return out;
}

// Matches names to columns by position and stops at the shorter of the two lists. A column whose
// name is the same keeps its bytes. Columns are in document order, so the copy only moves forward.
// The ranges belong to table.xml as ReadTable stored it.
std::string TableWithColumnNames(const TablePart& table, const std::vector<std::u16string>& names) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < table.columns.size() && i < names.size(); ++i) {
    const TableColumn& column = table.columns[i];
    if (column.name == names[i]) continue;
    out.append(table.xml, at, column.begin - at);
    const std::string tag = table.xml.substr(column.begin, column.end - column.begin);
    std::string name;
    package::XmlWriter(name).Attribute("name", EscapedText(names[i]));
    // The old name is taken out before the new one is added, so the tag never has two.
    out += WithAttribute(WithoutAttribute(tag, "name"), name);
    at = column.end;
  }
  out.append(table.xml, at);
  return out;
}

std::u16string UniqueColumnName(std::u16string_view wanted, int position,
                                const std::vector<std::u16string>& others) {
  const std::u16string base =
      wanted.empty() ? u"Column" + FromUtf8(std::to_string(position)) : std::u16string(wanted);
  // Column names are unique ignoring case, as sheet names are.
  auto taken = [&](std::u16string_view name) {
    return MatchSheetName(
               others.size(),
               [&](std::size_t i) -> std::optional<std::u16string_view> { return others[i]; },
               name) >= 0;
  };
  std::u16string name = base;
  // Counts up from 2 until a name is free. With "sales" and "Sales2" among the others, "Sales" is
  // taken ignoring case, so is "Sales2", and the result is "Sales3". An empty name at position 4
  // starts from "Column4". The loop ends because `others` is finite.
  for (int n = 2; taken(name); ++n) name = base + FromUtf8(std::to_string(n));
  return name;
}

// Tells whether `holds` accepts some formula of the part, be it in a cell, a defined name, a
// validation, a conditional format or a table column.
bool AnyFormula(const Package& package, const std::string& part,
                const std::function<bool(std::string_view formula)>& holds) {
  struct Reader : XmlHandler {
    const std::function<bool(std::string_view)>& holds;
    bool found = false;
    int in = 0;  // the depth of the formula element being read, 0 when none
    std::string text;
    explicit Reader(const std::function<bool(std::string_view)>& h) : holds(h) {}
    void Start(const XmlStart& tag) override {
      static const std::set<std::string_view> kFormulas = {"f",
                                                           "definedName",
                                                           "formula",
                                                           "formula1",
                                                           "formula2",
                                                           "calculatedColumnFormula",
                                                           "totalsRowFormula"};
      // Only the local name is compared, so formulas in extension namespaces are found as well.
      // While one formula is being read, an element inside it neither starts another nor clears
      // the text.
      if (in == 0 && kFormulas.count(tag.name.local) != 0) {
        in = tag.depth;
        text.clear();
      }
    }
    void End(const XmlEnd& end) override {
      // The end tag at the recorded depth is that of the formula element itself; those nested in
      // it end deeper.
      if (in == 0 || end.depth != in) return;
      in = 0;
      // Once a formula is accepted, `holds` is not called again, though the part is still parsed
      // to its end.
      found = found || holds(text);
    }
    void Text(std::string_view t) override {
      if (in != 0) text += t;
    }
  } reader(holds);
  ReadXml(ReadPart(package, part), package.name(), part, reader);
  return reader.found;
}

}  // namespace solvane::sheet::xlsx
