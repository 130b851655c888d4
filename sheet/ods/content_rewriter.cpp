// The rewrite of the content part: the rows written of one table made
// anew, every other byte of the part kept.
#include <algorithm>
#include <exception>
#include <iterator>
#include <thread>

#include "interpret/utf.h"
#include "sheet/ods/content.h"
#include "sheet/package/xml.h"
#include "sheet/package/xml_writer.h"

namespace solvane::sheet::ods {

using package::IsXmlSpace;

// ---- Writing ------------------------------------------------------------------

namespace {

// `tag` as the start tag of an element with content: "<a …/>" as "<a …>".
std::string Opened(std::string tag) {
  if (tag.size() >= 2 && tag[tag.size() - 2] == '/') {
    tag.erase(tag.size() - 2, 1);
    while (tag.size() >= 2 && IsXmlSpace(tag[tag.size() - 2])) tag.erase(tag.size() - 2, 1);
  }
  return tag;
}

}  // namespace

std::string Content::Qualified(std::string_view uri, std::string_view local) const {
  auto it = prefixes_.find(uri);
  std::string name;
  if (it != prefixes_.end() && !it->second.empty()) name = it->second + ":";
  name += local;
  return name;
}

void Content::NameWhatIsWritten() {
  Names& n = names_written_;
  n.cell = Qualified(kTableNs, "table-cell");
  n.covered = Qualified(kTableNs, "covered-table-cell");
  n.row = Qualified(kTableNs, "table-row");
  n.table = Qualified(kTableNs, "table");
  n.rows_repeated = Qualified(kTableNs, "number-rows-repeated");
  n.columns_repeated = Qualified(kTableNs, "number-columns-repeated");
  n.value_type = Qualified(kOfficeNs, "value-type");
  n.value = Qualified(kOfficeNs, "value");
  n.p = text_prefix_ + ":p";
  n.s = text_prefix_ + ":s";
  n.c = text_prefix_ + ":c";
  n.tab = text_prefix_ + ":tab";
  n.cell_value = {n.columns_repeated};
  static constexpr std::pair<std::string_view, std::string_view> kValueAttributes[] = {
      {kOfficeNs, "value-type"}, {kOfficeNs, "value"},         {kOfficeNs, "date-value"},
      {kOfficeNs, "time-value"}, {kOfficeNs, "boolean-value"}, {kOfficeNs, "string-value"},
      {kOfficeNs, "currency"},   {kTableNs, "formula"},        {kCalcExtNs, "value-type"}};
  for (const auto& [uri, local] : kValueAttributes) {
    if (prefixes_.contains(uri)) n.cell_value.push_back(Qualified(uri, local));
  }
}

std::string Content::Repeated(std::uint32_t begin, std::uint32_t end, const std::string& attribute,
                              std::int64_t count) const {
  std::string tag =
      package::WithoutAttribute(std::string_view(xml_).substr(begin, end - begin), attribute);
  if (count > 1) {
    std::string added;
    package::XmlWriter(added).CountAttribute(attribute, count);
    tag = package::WithAttribute(tag, added);
  }
  return tag;
}

std::string Content::RowTag(const Row& row, std::int64_t count) const {
  return Repeated(row.begin, row.start_end, names_written_.rows_repeated, count);
}

std::string Content::CellTag(const Cell& cell, std::int64_t count) const {
  return Repeated(cell.begin, cell.start_end, names_written_.columns_repeated, count);
}

void Content::AppendCellCopy(std::string& out, const Cell& cell, std::int64_t count) const {
  out += CellTag(cell, count);
  out.append(xml_, cell.start_end, cell.end - cell.start_end);
}

void Content::StartWritten(const Cell* old, WrittenFrom& from) const {
  from.made = true;
  from.cell = old;
  from.kept.clear();
  if (old != nullptr) {
    from.tag = package::WithoutAttributes(
        std::string_view(xml_).substr(old->begin, old->start_end - old->begin),
        names_written_.cell_value);
    if (!old->empty_tag) {
      const std::size_t content_end = xml_.rfind('<', old->end - 1);
      std::size_t at = old->start_end;
      for (std::uint32_t i = 0; i < old->paragraph_count; ++i) {
        const auto& [begin, end] = paragraphs_[old->paragraphs + i];
        from.kept.append(xml_, at, begin - at);
        at = end;
      }
      from.kept.append(xml_, at, content_end - at);
      if (std::all_of(from.kept.begin(), from.kept.end(), IsXmlSpace)) from.kept.clear();
    }
  } else {
    from.tag.clear();
    package::XmlWriter(from.tag).Start(names_written_.cell).CloseEmpty();
  }
  from.tag = Opened(std::move(from.tag));
  from.tag.pop_back();  // the ">"
}

void Content::AppendLine(package::XmlWriter& xml, std::string_view line) const {
  const Names& names = names_written_;
  // A space stands as itself only alone between two other characters; any
  // other run of spaces (at the start or the end, after a tab, or more than
  // one) goes in as <text:s/>, which no reader collapses, and a tab as
  // <text:tab/>.
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    std::size_t n = 0;
    if (c == ' ') {
      while (i + n < line.size() && line[i + n] == ' ') ++n;
      if (n == 1 && i > 0 && line[i - 1] != '\t' && i + 1 < line.size() && line[i + 1] != '\t') {
        xml.Raw(' ');
      } else {
        xml.Start(names.s);
        if (n > 1) xml.CountAttribute(names.c, static_cast<std::int64_t>(n));
        xml.CloseEmpty();
      }
    } else if (c == '\t') {
      xml.Start(names.tab).CloseEmpty();
      n = 1;
    } else {
      while (i + n < line.size() && line[i + n] != ' ' && line[i + n] != '\t') ++n;
      xml.Text(line.substr(i, n));
    }
    i += n;
  }
}

void Content::AppendParagraphs(std::string& paragraphs, std::string_view text) const {
  package::XmlWriter xml(paragraphs);
  const std::string& p = names_written_.p;
  std::size_t line_begin = 0;
  while (true) {
    const std::size_t line_end = std::min(text.find('\n', line_begin), text.size());
    const std::string_view line(text.data() + line_begin, line_end - line_begin);
    xml.Start(p).Raw(text_declared_);
    if (line.empty()) {
      xml.CloseEmpty();
    } else {
      xml.Close();
      AppendLine(xml, line);
      xml.End(p);
    }
    if (line_end == text.size()) break;
    line_begin = line_end + 1;
  }
}

void Content::AppendWritten(std::string& out, const Cell* old, const PendingCell& value,
                            WrittenFrom& from) const {
  const Names& names = names_written_;
  // The start tag without its value, and the children that stay (all but
  // the paragraphs): the same for every cell a run is split into, so made
  // once for each run.
  if (!from.made || from.cell != old) StartWritten(old, from);
  package::XmlWriter xml(out);
  xml.Raw(from.tag);
  std::string& paragraphs = from.paragraphs;
  paragraphs.clear();
  if (value.is_text) {
    if (!value.text.empty()) {
      xml.RawAttribute(names.value_type, "string");
      AppendParagraphs(paragraphs, ToUtf8(value.text));
    }
  } else {
    xml.RawAttribute(names.value_type, "float").NumberAttribute(names.value, value.number);
    package::XmlWriter(paragraphs)
        .Start(names.p)
        .Raw(text_declared_)
        .Close()
        .Number(value.number)
        .End(names.p);
  }
  if (from.kept.empty() && paragraphs.empty()) {
    xml.CloseEmpty();
    return;
  }
  xml.Close().Raw(from.kept).Raw(paragraphs);
  xml.End(old != nullptr && old->covered ? names.covered : names.cell);
}

namespace {

// The cells of a rewritten row as they are written out: neighbouring empty
// cells of one start tag go in as one run, as LibreOffice writes them, so
// that a row written with empty slots does not grow a cell for each.
class RowCells {
 public:
  RowCells(std::string& out, const std::string& repeated) : out_(out), repeated_(repeated) {}
  ~RowCells() { Flush(); }

  // An empty cell element `tag` ("<…/>", with no repeat count), `count` times.
  // One that anchors a merged area stands alone: a run of anchors would
  // be one of areas.
  void Empty(std::string_view tag, std::int64_t count) {
    if (count_ > 0 && tag == tag_) {
      count_ += count;
      return;
    }
    Flush();
    tag_.assign(tag);
    count_ = count;
    if (tag.find("-spanned=") != std::string_view::npos) Flush();
  }
  // A cell element with content, or with its repeat count in it.
  void Element(std::string_view element) {
    Flush();
    out_ += element;
  }
  // An element whose start tag is "<…/>" with no repeat count goes in as
  // Empty, any other as Element.
  void Any(std::string_view element) {
    if (element.ends_with("/>") && element.find('>') == element.size() - 1) {
      Empty(element, 1);
    } else {
      Element(element);
    }
  }
  void Flush() {
    if (count_ == 0) return;
    if (count_ == 1) {
      out_ += tag_;
    } else {
      std::size_t end = tag_.size() - 2;  // before "/>"
      while (end > 0 && IsXmlSpace(tag_[end - 1])) --end;
      out_.append(tag_, 0, end);
      package::XmlWriter(out_).CountAttribute(repeated_, count_).CloseEmpty();
    }
    count_ = 0;
  }

 private:
  std::string& out_;
  const std::string& repeated_;
  std::string tag_;
  std::int64_t count_ = 0;
};

}  // namespace

void Content::AppendWrittenRow(std::string& out, const Row* row, const PendingRow& order,
                               WrittenFrom& from) const {
  const std::string& cell_name = names_written_.cell;
  if (row != nullptr) {
    out += Opened(RowTag(*row, 1));
  } else {
    package::XmlWriter(out).Start(names_written_.row).Close();
  }
  std::string element;
  {
    RowCells cells(out, names_written_.columns_repeated);
    // A piece of `count` cells of the element `cell`.
    auto copy = [&](const Cell& cell, std::int64_t count) {
      if (cell.empty_tag) {
        cells.Empty(CellTag(cell, 1), count);
      } else {
        element.clear();
        AppendCellCopy(element, cell, count);
        cells.Element(element);
      }
    };
    std::size_t next = 0;
    std::int64_t column = 1;  // the first column not yet written out
    if (row != nullptr) {
      for (std::uint32_t i = 0; i < row->cell_count; ++i) {
        const Cell& cell = cells_[row->first_cell + i];
        const std::int64_t end = cell.first + cell.count;
        std::int64_t at = cell.first;
        for (; next < order.size() && order.At(next).column < end; ++next) {
          const std::int64_t c = order.At(next).column;
          if (c > at) copy(cell, c - at);
          element.clear();
          AppendWritten(element, &cell, order.At(next), from);
          cells.Any(element);
          at = c + 1;
        }
        if (at == cell.first && !cell.empty_tag) {
          cells.Element(std::string_view(xml_).substr(cell.begin, cell.end - cell.begin));
        } else if (at < end) {
          copy(cell, end - at);
        }
        column = end;
      }
    }
    // Cells past the last of the row.
    std::string empty;
    package::XmlWriter(empty).Start(cell_name).CloseEmpty();
    for (; next < order.size(); ++next) {
      const std::int64_t c = order.At(next).column;
      if (c > column) cells.Empty(empty, c - column);
      element.clear();
      AppendWritten(element, nullptr, order.At(next), from);
      cells.Any(element);
      column = c + 1;
    }
    if ((row == nullptr || row->cell_count == 0) && order.empty()) cells.Empty(empty, 1);
  }
  package::XmlWriter(out).End(names_written_.row);
}

void Content::AppendRewritten(std::string& out, const Table& table, PendingRows::const_iterator it,
                              PendingRows::const_iterator last, std::size_t at,
                              std::size_t to) const {
  WrittenFrom from;
  // What the written rows and cells add, at most: a row's tags and the
  // pieces a run splits into, some 100 bytes of markup a cell, and its text.
  // Room not used is never touched.
  std::size_t added = 0;
  for (auto i = it; i != last; ++i) {
    added += 512;
    for (const PendingCell cell : i->second) added += 160 + cell.text.size() * 12;
  }
  out.reserve(out.size() + to - at + added);
  while (it != last && static_cast<std::int64_t>(it->first) < table.next_row) {
    const Row* row = FindRow(table, it->first);
    out.append(xml_, at, row->begin - at);
    std::int64_t done = row->first;  // the first row of the run not yet written out
    const std::int64_t end = row->first + row->count;
    for (; it != last && static_cast<std::int64_t>(it->first) < end; ++it) {
      const auto r = static_cast<std::int64_t>(it->first);
      if (r > done) {
        out += RowTag(*row, r - done);
        out.append(xml_, row->start_end, row->end - row->start_end);
      }
      AppendWrittenRow(out, row, it->second, from);
      done = r + 1;
    }
    if (done < end) {
      out += RowTag(*row, end - done);
      out.append(xml_, row->start_end, row->end - row->start_end);
    }
    at = row->end;
  }
  if (it != last) {
    // Rows past the last of the table.
    if (table.empty_tag) {
      out.append(xml_, at, table.begin - at);
      out += Opened(xml_.substr(table.begin, table.end - table.begin));
      at = table.end;
    } else {
      out.append(xml_, at, table.rows_end - at);
      at = table.rows_end;
    }
    std::int64_t next = table.next_row;
    const std::string& row_name = names_written_.row;
    for (; it != last; ++it) {
      const auto r = static_cast<std::int64_t>(it->first);
      if (r > next) {
        package::XmlWriter xml(out);
        xml.Start(row_name);
        if (r - next > 1) xml.CountAttribute(names_written_.rows_repeated, r - next);
        xml.Close().Start(names_written_.cell).CloseEmpty().End(row_name);
      }
      AppendWrittenRow(out, nullptr, it->second, from);
      next = r + 1;
    }
    if (table.empty_tag) package::XmlWriter(out).End(names_written_.table);
  }
  out.append(xml_, at, to - at);
}

std::string Content::Rewritten(std::size_t index, const PendingRows& pending) const {
  const Table& table = tables_[index];
  // A large rewrite is made in two halves at once, split at the row element
  // that holds the middle written row: every row is written out alone.
  if (pending.size() >= 4096) {
    auto middle = std::next(pending.begin(), static_cast<std::ptrdiff_t>(pending.size() / 2));
    if (const Row* row = FindRow(table, middle->first)) {
      middle = pending.lower_bound(static_cast<std::uint32_t>(row->first));
      if (middle != pending.begin()) {
        // Room for both halves, so that the second goes after the first
        // without a copy.
        std::size_t added = 0;
        for (const auto& [r, cells] : pending) {
          added += 512;
          for (const PendingCell cell : cells) added += 160 + cell.text.size() * 12;
        }
        std::string second;
        std::exception_ptr failed;
        std::thread other([&] {
          try {
            AppendRewritten(second, table, middle, pending.end(), row->begin, xml_.size());
          } catch (...) {
            failed = std::current_exception();
          }
        });
        std::string out;
        out.reserve(xml_.size() + added);
        try {
          AppendRewritten(out, table, pending.begin(), middle, 0, row->begin);
        } catch (...) {
          other.join();
          throw;
        }
        other.join();
        if (failed) std::rethrow_exception(failed);
        out += second;
        return out;
      }
    }
  }
  std::string out;
  AppendRewritten(out, table, pending.begin(), pending.end(), 0, xml_.size());
  return out;
}

}  // namespace solvane::sheet::ods
