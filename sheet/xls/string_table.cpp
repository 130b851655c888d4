/*
 * Reads a string chain, gives each text an index and writes the added texts out as record bytes.
 * Read notes where the last string ended; Intern only appends to `texts`, so indexes handed out
 * stay valid; Appended goes on from that end with the texts from `original_count` on. ExtSstRecord
 * settles the size of the EXTSST before the final places are known and FillExtSst fills it in
 * later, so no text may be added between the two.
 */
#include "sheet/xls/string_table.h"

#include <algorithm>

#include "sheet/xls/biff.h"

namespace solvane::sheet::xls {

namespace {

bool IsWide(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
}

}  // namespace

bool StringTable::Read(std::string_view stream, std::vector<ContinuedReader::Segment> segments) {
  const std::uint32_t unique = U32(stream, sst + 8);
  ContinuedReader table(std::move(segments));
  std::u16string text;
  // Never trust the count more than the bytes: each string takes three.
  const std::size_t most = std::min<std::size_t>(unique, stream.size() / 3);
  texts.reserve(most);
  end = sst + 12;
  end_record = sst;
  // Data that runs out before the count is reached is no failure: the strings read so far stand.
  // Only a string that RichString cannot read gives false.
  for (std::size_t i = 0; i < most && !table.AtEnd(); ++i) {
    position.push_back(static_cast<std::uint32_t>(table.Position(stream)));
    record.push_back(static_cast<std::uint32_t>(table.RecordStart()));
    if (!table.RichString(text)) return false;
    texts.push_back(text);
    end = table.Position(stream);
    end_record = table.RecordStart();
  }
  original_count = texts.size();
  return true;
}

std::uint32_t StringTable::Intern(std::u16string_view text) {
  // The index's Hash and Equal point at one table's `texts`; after a copy or move they would still
  // read the old vector, so a changed address forces a rebuild.
  if (indexed_ != &texts) {
    index_ = decltype(index_)(texts.size() + 64, Hash{&texts}, Equal{&texts});
    // A text the table holds twice is found at its first place.
    for (std::size_t i = 0; i < texts.size(); ++i) index_.insert(static_cast<std::uint32_t>(i));
    indexed_ = &texts;
  }
  if (auto it = index_.find(text); it != index_.end()) return *it;
  const auto added = static_cast<std::uint32_t>(texts.size());
  texts.emplace_back(text);
  // Only after the text is in `texts`, since hashing an index reads it there.
  index_.insert(added);
  return added;
}

Edit StringTable::Appended(std::string_view stream, std::size_t globals_eof,
                           std::vector<std::size_t>& new_position,
                           std::vector<std::size_t>& new_record) const {
  Edit edit{Edit::kStrings, 0, 0, {}};
  std::string current;
  std::uint16_t current_type;
  if (present) {
    edit.begin = end_record;
    edit.end = chain_end;
    current_type = U16(stream, end_record);
    // The last record is made again from its header on, as its size grows with what follows the
    // old bytes.
    current.assign(stream.substr(end_record + 4, end - end_record - 4));
  } else {
    edit.begin = edit.end = globals_eof;
    current_type = rt::kSst;
    current.assign(8, '\0');  // the counts, set once the stream is whole
  }
  std::string& grown = edit.bytes;
  auto flush = [&] {
    AppendRecord(grown, current_type, current);
    current.clear();
    current_type = rt::kContinue;
  };
  for (std::size_t i = original_count; i < texts.size(); ++i) {
    const std::u16string& text = texts[i];
    const bool wide = IsWide(text);
    const std::size_t width = wide ? 2 : 1;
    if (current.size() + 3 + width > kMaxRecordData) flush();
    // The 4 is the header of the record being filled, which `grown` gets only at the flush.
    new_position.push_back(grown.size() + 4 + current.size());
    new_record.push_back(grown.size());
    AppendU16(current, static_cast<std::uint16_t>(text.size()));
    current.push_back(wide ? 1 : 0);
    for (std::size_t done = 0; done < text.size();) {
      // With 8 bytes left, a wide string puts in its 3-byte header and two characters; the odd
      // byte stays unused and the rest follows a new width byte.
      const std::size_t room = (kMaxRecordData - current.size()) / width;
      if (room == 0) {
        flush();
        current.push_back(wide ? 1 : 0);
        continue;
      }
      const std::size_t take = std::min(room, text.size() - done);
      for (std::size_t k = 0; k < take; ++k) {
        if (wide) {
          AppendU16(current, text[done + k]);
        } else {
          current.push_back(static_cast<char>(text[done + k]));
        }
      }
      done += take;
    }
  }
  if (!current.empty() || current_type == rt::kSst) flush();
  return edit;
}

// Keeps the buckets to 128 at most, so EXTSST fits one record: 1,024 strings go 8 to a bucket,
// 1,025 go 9, in 114 buckets.
std::size_t StringTable::PerBucket() const {
  return std::max<std::size_t>(8, (texts.size() + 127) / 128);
}

std::string StringTable::ExtSstRecord() const {
  const std::size_t buckets = (texts.size() + PerBucket() - 1) / PerBucket();
  std::string record_bytes;
  AppendRecord(record_bytes, rt::kExtSst, std::string(2 + 8 * buckets, '\0'));
  return record_bytes;
}

void StringTable::FillExtSst(std::string& out, std::size_t at,
                             const std::function<std::size_t(std::size_t)>& position_of,
                             const std::function<std::size_t(std::size_t)>& record_of) const {
  // The place of every n-th string, so that a reader can seek.
  const std::size_t per_bucket = PerBucket();
  at += 4;
  PutU16(out, at, static_cast<std::uint16_t>(per_bucket));
  at += 2;
  for (std::size_t i = 0; i < texts.size(); i += per_bucket, at += 8) {
    PutU32(out, at, static_cast<std::uint32_t>(position_of(i)));
    // Counted from the record's header, not its data: the first string of an SST gives 12.
    PutU16(out, at + 4, static_cast<std::uint16_t>(position_of(i) - record_of(i)));
    PutU16(out, at + 6, 0);
  }
}

}  // namespace solvane::sheet::xls
