// The content part read without the content of its large tables: a scan of
// the bytes finds where each table ends, without building anything of it.
#include <algorithm>
#include <cstring>

#include "sheet/ods/content.h"
#include "sheet/package/xml.h"

namespace solvane::sheet::ods {

namespace {

// The local part of a qualified name: "table" of "table:table".
std::string_view LocalOf(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The scan, fed the part in pieces. It knows of the markup what a table's
// end needs: comments, CDATA sections and processing instructions, inside
// which a tag is text; the quotes of attribute values, inside which a ">"
// is text; and the start and end tags of elements of the table's own name,
// which nest. A document type declaration, which could make a name mean
// another, turns the leaving out off; so does a namespace declared inside a
// table, where a name's prefix could mean another namespace, for that table.
class Scan {
 public:
  Scan(const std::set<std::uint64_t>& whole, bool leave_out, std::size_t larger)
      : whole_(whole), leave_out_(leave_out), larger_(larger) {}

  void Add(std::string_view piece) {
    // A piece is scanned where it lies; only what it leaves unfinished is
    // kept, for the next.
    if (buffer_.empty()) {
      text_ = piece;
      const std::size_t at = Run(false);
      buffer_.assign(piece.substr(at));
    } else {
      buffer_.append(piece);
      text_ = buffer_;
      buffer_.erase(0, Run(false));
    }
  }

  void Finish() {
    text_ = buffer_;
    Run(true);
  }

  Skeleton& skeleton() { return skeleton_; }
  // Where the first table begins that declared a namespace after its
  // content was left out: the scan is to be made again with it whole.
  std::optional<std::uint64_t> redo_whole() const { return redo_whole_; }

 private:
  enum class Mode { kKept, kHeld, kLeftOut };

  // Bytes [from, to) of the text, where the table being read puts them: a
  // table's content is held in the skeleton until it is known to be large.
  void Route(std::size_t from, std::size_t to) {
    if (from >= to || mode_ == Mode::kLeftOut) return;
    skeleton_.xml.append(text_.substr(from, to - from));
    if (mode_ == Mode::kHeld && skeleton_.xml.size() - held_from_ > larger_ && !declares_) {
      mode_ = Mode::kLeftOut;
      skeleton_.xml.resize(held_from_);
      skeleton_.xml.shrink_to_fit();
    }
  }

  // Scans the text as far as its tokens are whole (all of it at the end);
  // gives how far.
  std::size_t Run(bool last) {
    std::size_t at = 0;
    const std::size_t size = text_.size();
    while (at < size) {
      const char* lt = static_cast<const char*>(std::memchr(text_.data() + at, '<', size - at));
      const std::size_t tag = lt == nullptr ? size : std::size_t(lt - text_.data());
      Route(at, tag);
      at = tag;
      if (tag == size) break;
      const std::size_t end = TokenEnd(tag, last);
      if (end == 0) break;  // the token runs past the buffer
      Token(tag, end);
      at = end;
    }
    offset_ += at;
    return at;
  }

  // Where the markup at `at` ends, or 0 when the text does not hold its
  // end yet. At the end of the part an unfinished token runs to the end.
  // An unfinished token is looked at again from where the search stopped,
  // so that a long one costs no more than a short one a byte.
  std::size_t TokenEnd(std::size_t at, bool last) {
    const std::string_view rest = text_.substr(at);
    // What an unfinished token at the start of the text was searched to.
    const std::size_t searched = at == 0 ? searched_ : 0;
    searched_ = 0;
    const auto until = [&](std::string_view close, std::size_t from) -> std::size_t {
      from = std::max(from, searched - std::min(searched, close.size() - 1));
      const std::size_t found = rest.find(close, from);
      if (found != std::string_view::npos) return at + found + close.size();
      if (last) return text_.size();
      searched_ = rest.size();
      return 0;
    };
    if (rest.size() < 9 && !last) {
      // Too short to tell a comment from a CDATA section, unless it is a tag.
      if (rest.size() < 2 || rest[1] == '!' || rest[1] == '?') return 0;
    }
    if (rest.starts_with("<!--")) return until("-->", 4);
    if (rest.starts_with("<![CDATA[")) return until("]]>", 9);
    if (rest.starts_with("<?")) return until("?>", 2);
    if (rest.starts_with("<!")) {
      saw_doctype_ = true;
      return until(">", 2);
    }
    // A tag: to its ">", past quoted values.
    char quote = searched > 0 ? searched_quote_ : 0;
    for (std::size_t i = std::max<std::size_t>(searched, 1); i < rest.size(); ++i) {
      const char c = rest[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return at + i + 1;
      }
    }
    if (last) return text_.size();
    searched_ = rest.size();
    searched_quote_ = quote;
    return 0;
  }

  // The markup text_[begin, end).
  void Token(std::size_t begin, std::size_t end) {
    const std::string_view token = text_.substr(begin, end - begin);
    if (token.size() < 2 || token[1] == '!' || token[1] == '?') {
      Route(begin, end);
      return;
    }
    const bool closing = token[1] == '/';
    std::size_t name_end = closing ? 2 : 1;
    while (name_end < token.size() && !package::IsXmlSpace(token[name_end]) &&
           token[name_end] != '>' && token[name_end] != '/') {
      ++name_end;
    }
    const std::string_view name = token.substr(closing ? 2 : 1, name_end - (closing ? 2 : 1));
    const bool empty = !closing && token.ends_with("/>");
    if (in_table_) {
      if (closing && name == table_name_ && --nesting_ == 0) {
        EndTable(begin);
        Route(begin, end);
        return;
      }
      if (!closing && token.find("xmlns") != std::string_view::npos) {
        declares_ = true;
        // Left out already: the scan is made again with the table whole.
        if (mode_ == Mode::kLeftOut && !redo_whole_) redo_whole_ = table_start_;
      }
      if (!closing && !empty && name == table_name_) ++nesting_;
      Route(begin, end);
      return;
    }
    Route(begin, end);
    if (closing) {
      if (!open_.empty()) open_.pop_back();
      return;
    }
    if (empty) return;
    if (LocalOf(name) == "table" && !open_.empty() && LocalOf(open_.back()) == "spreadsheet") {
      StartTable(name, offset_ + begin, offset_ + end);
      return;
    }
    open_.emplace_back(name);
  }

  void StartTable(std::string_view name, std::uint64_t start, std::uint64_t content) {
    in_table_ = true;
    table_name_ = name;
    nesting_ = 1;
    declares_ = false;
    table_start_ = start;
    content_begin_ = content;
    mode_ = leave_out_ && !saw_doctype_ && !whole_.contains(start) ? Mode::kHeld : Mode::kKept;
    held_from_ = skeleton_.xml.size();
  }

  // The table's end tag begins at text_[at].
  void EndTable(std::size_t at) {
    if (mode_ == Mode::kLeftOut) {
      skeleton_.cuts.push_back({skeleton_.xml.size(), content_begin_, offset_ + at});
    }
    mode_ = Mode::kKept;
    in_table_ = false;
  }

  const std::set<std::uint64_t>& whole_;
  const bool leave_out_;
  const std::size_t larger_;
  Skeleton skeleton_;
  std::string buffer_;     // what a piece left unfinished
  std::string_view text_;  // what is being scanned: a piece, or the buffer
  // How far the unfinished token at the buffer's start was searched, and
  // the quote it was in there.
  std::size_t searched_ = 0;
  char searched_quote_ = 0;
  std::uint64_t offset_ = 0;       // of text_[0] in the part
  std::vector<std::string> open_;  // the elements open outside the tables
  Mode mode_ = Mode::kKept;
  std::size_t held_from_ = 0;  // where the table's content begins in the skeleton
  bool in_table_ = false;
  std::string table_name_;
  int nesting_ = 0;
  bool declares_ = false;  // the table declares a namespace inside
  std::uint64_t table_start_ = 0, content_begin_ = 0;
  bool saw_doctype_ = false;
  std::optional<std::uint64_t> redo_whole_;
};

}  // namespace

std::uint64_t Skeleton::Original(std::size_t at) const {
  std::uint64_t original = at;
  for (const Cut& cut : cuts) {
    if (cut.at > at) break;
    original += cut.original_end - cut.original_begin;
  }
  return original;
}

Skeleton ReadSkeleton(const package::ContentSource& original, std::set<std::uint64_t> whole,
                      bool leave_out, std::size_t larger) {
  for (;;) {
    Scan scan(whole, leave_out, larger);
    original([&](std::string_view piece) { scan.Add(piece); });
    scan.Finish();
    if (!scan.redo_whole()) return std::move(scan.skeleton());
    whole.insert(*scan.redo_whole());
  }
}

}  // namespace solvane::sheet::ods
