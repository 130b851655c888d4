/*
 * Reads the globals at the head of a BIFF8 workbook stream and writes them again with what a run
 * adds. One pass from BOF to EOF notes where the string table, its index, RECALCID and DSF stand,
 * as byte offsets in that stream, with 0 for a record not met. Serializing turns those offsets
 * into edits, applies them, then patches fields whose values depend on where things landed. It
 * therefore needs the very stream that was parsed.
 */
#include "sheet/xls/globals.h"

#include "interpret/error.h"
#include "interpret/utf.h"
#include "sheet/engine.h"
#include "sheet/files.h"
#include "sheet/xls/biff.h"
#include "sheet/xls/declined.h"
#include "sheet/xls/file_pass.h"

namespace solvane::sheet::xls {

namespace {

// Serialize writes this number twice: in the record's header and again as the first field of its
// data.
constexpr std::uint16_t kRecalcIdType = 0x01C1;

// The globals records that stand after RECALCID, the first of which is where
// a new one goes: picture and drawing groups, the string table and what
// follows it to the end of the globals.
bool ComesAfterRecalcId(std::uint16_t type) {
  switch (type) {
    case 0x0866:  // HFPicture
    case 0x00EB:  // MsoDrawingGroup
    case rt::kSst:
    case rt::kExtSst:
    case 0x0801:  // WebPub
    case 0x080B:  // WOpt
    case 0x0865:  // CrErr
    case 0x0863:  // BookExt
    case 0x0867:  // FeatHdr
    case 0x0876:  // DConn
    case 0x0896:  // Theme
    case 0x089B:  // CompressPictures
    case 0x088C:  // Compat12
    case 0x0897:  // GUIDTypeLib
    // With EOF in the list, a completed Parse has a place for RECALCID even if none of the others
    // occurs.
    case rt::kEof: return true;
    default: return false;
  }
}

// A BOUNDSHEET record: where a sheet starts, its kind and its name.
SheetEntry ReadBoundSheet(const Record& record, const std::string& file) {
  std::string_view d = record.data;
  // The fixed fields take 8 bytes: position (4), visibility (1), kind (1), name length (1) and the
  // name's width flag (1).
  if (d.size() < 8) ThrowDamaged(file, "a sheet entry is too short");
  SheetEntry sheet;
  sheet.boundsheet = record.offset;
  sheet.begin = U32(d, 0);
  sheet.worksheet = static_cast<unsigned char>(d[5]) == 0;
  const std::size_t count = static_cast<unsigned char>(d[6]);
  const bool high = (static_cast<unsigned char>(d[7]) & 1) != 0;
  // The length counts characters, not bytes: 5 wide ones need 8 + 10 = 18 bytes of data.
  if (8 + count * (high ? 2 : 1) > d.size()) ThrowDamaged(file, "a sheet name is cut short");
  for (std::size_t i = 0; i < count; ++i) {
    // A narrow character is the low byte of a UTF-16 unit. Going through unsigned char keeps 0xE9
    // as U+00E9 where a signed char would give U+FFE9.
    sheet.name += high ? static_cast<char16_t>(U16(d, 8 + 2 * i))
                       : static_cast<char16_t>(static_cast<unsigned char>(d[8 + i]));
  }
  return sheet;
}

// The globals' BOF: of a BIFF8 workbook, else an older format declined.
void CheckBof(std::string_view stream, RecordReader& reader, const std::string& file) {
  Record record;
  if (!reader.Next(record) || record.type != rt::kBof || record.data.size() < 4) {
    if (stream.size() >= 2 && IsBof(U16(stream, 0))) {
      throw XlsDeclined(XlsDeclined::OlderFormat(file));
    }
    ThrowDamaged(file, "its workbook stream does not begin a workbook");
  }
  // BIFF5 uses the same BOF number, so only the version field tells it apart.
  if (U16(record.data, 0) != kBiff8Version || U16(record.data, 2) != kSubstreamGlobals) {
    throw XlsDeclined(XlsDeclined::OlderFormat(file));
  }
}

// Once the global records are read: reads the string table from its
// segments `sst`, and declines a workbook the engine would not rewrite
// soundly (no cell format for new cells, sheets listed after the string
// table).
void ReadStringsAndCheck(Globals& globals, std::string_view stream,
                         std::vector<ContinuedReader::Segment> sst, const std::string& file) {
  // This waits for the end of the globals because a string may run on into any of the CONTINUE
  // segments.
  StringTable& strings = globals.strings;
  if (strings.present && !strings.Read(stream, std::move(sst))) {
    ThrowDamaged(file, "the string table is cut short");
  }
  if (!globals.formats.Complete()) {
    throw XlsDeclined("The workbook " + file +
                      " has no cell format for the cells a run adds, which the engine for "
                      "Excel 97-2003 workbooks does not make.");
  }
  for (const SheetEntry& sheet : globals.sheets) {
    if (strings.present && sheet.boundsheet > strings.sst) {
      throw XlsDeclined("The workbook " + file +
                        " lists its sheets after its string table, which the engine for Excel "
                        "97-2003 workbooks does not rewrite.");
    }
  }
}

}  // namespace

Globals Globals::Parse(std::string_view stream, const std::string& name) {
  const std::string file = files::Quoted(name);
  Globals globals;
  StringTable& strings = globals.strings;
  RecordReader reader(stream, 0);
  CheckBof(stream, reader, file);
  Record record;
  std::vector<ContinuedReader::Segment> sst;
  std::uint16_t previous = 0;
  do {
    if (!reader.Next(record)) ThrowDamaged(file, "the workbook's global records end early");
    std::string_view d = record.data;
    // `previous` stays kSst here, so a whole run of CONTINUE records joins the table. One that
    // follows another record is passed over.
    if (record.type == rt::kContinue && previous == rt::kSst) {
      sst.push_back({record.offset, d});
      strings.chain_end = record.end();
      continue;
    }
    previous = record.type;
    if (record.type == rt::kBoundSheet) {
      // Each sheet entry drops the place found so far, so a new RECALCID lands after the last of
      // them. With a Theme at 900, a BOUNDSHEET at 1200 and the SST at 1500, the place is 1500. 0
      // can mean none yet because the BOF stands there.
      globals.recalc_insert = 0;
    } else if (globals.recalc_insert == 0 && ComesAfterRecalcId(record.type)) {
      globals.recalc_insert = record.offset;
    }
    switch (record.type) {
      // What follows FILEPASS is encrypted, so parsing must end before its bytes are taken for
      // fields.
      case rt::kFilePass: ThrowEncrypted(name, FilePassEncryption(d, true));
      case rt::kBoundSheet: globals.sheets.push_back(ReadBoundSheet(record, file)); break;
      case rt::kSst:
        if (strings.present) ThrowDamaged(file, "the workbook has two string tables");
        if (d.size() < 8) ThrowDamaged(file, "the string table is too short");
        strings.present = true;
        strings.sst = record.offset;
        strings.chain_end = record.end();
        strings.total = U32(d, 0);
        // The segment leaves out the two counts but still names the record's own offset, not that
        // of its first string.
        sst.push_back({record.offset, d.substr(8)});
        break;
      case rt::kExtSst:
        strings.extsst = record.offset;
        strings.extsst_end = record.end();
        break;
      case rt::kXf: globals.formats.Add(d); break;
      case rt::kRecalcId:
        // Serialize overwrites data bytes 4 to 7, so a shorter record is not noted.
        if (d.size() >= 8) globals.recalc_id = record.offset;
        break;
      case rt::kDsf:
        if (d.size() >= 2) globals.dsf = record.offset;
        break;
      default: break;
    }
  } while (record.type != rt::kEof);
  globals.eof = record.offset;
  globals.end = record.end();
  ReadStringsAndCheck(globals, stream, std::move(sst), file);
  return globals;
}

// The 4 skips the record header. `stream` must be the parsed one, since `dsf` is an offset in it.
bool Globals::DualStream(std::string_view stream) const {
  return dsf != 0 && U16(stream, dsf + 4) != 0;
}

// Gives only the globals, up to and including EOF. Sheet positions in the BOUNDSHEET records are
// copied unchanged; `edits`, emptied first, tells the caller what moved.
std::string Globals::Serialize(std::string_view stream, bool written,
                               std::vector<Edit>& edits) const {
  edits.clear();
  if (written && recalc_id == 0) {
    // Equal begin and end make this a pure insertion.
    Edit recalc{Edit::kRecalcId, recalc_insert, recalc_insert, {}};
    std::string data;
    AppendU16(data, kRecalcIdType);
    AppendU16(data, 0);
    AppendU32(data, 0);  // no engine: whoever opens the file recalculates it all
    AppendRecord(recalc.bytes, kRecalcIdType, data);
    edits.push_back(std::move(recalc));
  }
  std::vector<std::size_t> new_position, new_record;
  const bool added_strings = strings.texts.size() > strings.original_count;
  if (added_strings) edits.push_back(strings.Appended(stream, eof, new_position, new_record));
  // An edit ending at or before the table shifts it, and the offsets in an existing EXTSST go
  // stale. A 12-byte RECALCID inserted right at an SST at 1500 moves it to 1512, hence `<=`.
  const bool strings_moved =
      strings.present && std::any_of(edits.begin(), edits.end(),
                                     [&](const Edit& edit) { return edit.end <= strings.sst; });
  // The index is rebuilt at its final size now, but its offsets can be filled in only once Apply
  // has placed everything.
  if (added_strings || (strings_moved && strings.extsst != 0)) {
    Edit extsst{Edit::kExtSst, strings.extsst, strings.extsst_end, strings.ExtSstRecord()};
    if (strings.extsst == 0) {
      extsst.begin = extsst.end = strings.present ? strings.chain_end : eof;
    }
    edits.push_back(std::move(extsst));
  }
  std::string out = Apply(stream.substr(0, end), edits);

  // Where each string now stands, and its record's header.
  const Edit* added = Find(edits, Edit::kStrings);
  // Old strings are mapped from their parsed offsets; new ones count from the start of the added
  // bytes. With 100 old strings, number 102 takes new_position[2]. `added` is null when nothing
  // was appended, but then no index reaches that branch.
  const std::size_t old_count = strings.original_count;
  auto position = [&](std::size_t i) {
    return i < old_count ? Moved(edits, strings.position[i])
                         : added->placed + new_position[i - old_count];
  };
  auto record = [&](std::size_t i) {
    return i < old_count ? Moved(edits, strings.record[i])
                         : added->placed + new_record[i - old_count];
  };
  if (const Edit* extsst = Find(edits, Edit::kExtSst)) {
    strings.FillExtSst(out, extsst->placed, position, record);
  }
  // Past the 4-byte header and 4 bytes of data stands the engine number; 0 has the same effect as
  // in an inserted record.
  if (recalc_id != 0 && written) PutU32(out, Moved(edits, recalc_id) + 8, 0);
  // The flag is read from the parsed stream but cleared at its moved place in the output, even
  // when `written` is false.
  if (DualStream(stream)) PutU16(out, Moved(edits, dsf) + 4, 0);
  return out;
}

}  // namespace solvane::sheet::xls
