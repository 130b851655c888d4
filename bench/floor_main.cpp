// floor_bench: the least any program must do, on one core, to make the copy
// that `solvane-cli run` made of a workbook, timed.
//
//   floor_bench --picked FILE --copy FILE [--part NAME] --codes FILE
//
// Read beforehand, untimed: the copy's bytes, the codes (bench_codes' lines)
// and, for a zip package, the part NAME (the sheet "Codes") as the copy holds
// it. Then timed, the best of five: the picked file read; the part inflated
// from the picked file; the copy's part deflated at zlib's fastest level; the
// scanner over every code, as the run cleans it, into a sheet that discards
// the writes (as scanner_bench measures it); a file of
// the copy's bytes written beside the copy and synced once. Prints the
// seconds, and each step's share.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cli_timing.h"
#include "interpret/row_kind.h"
#include "interpret/scanner.h"
#include "interpret/utf.h"
#include "platform/file.h"
#include "sheet/package/package.h"

namespace {

using Clock = std::chrono::steady_clock;
using solvane::bench::Seconds;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "floor_bench: %s\n", what.c_str());
  std::exit(1);
}

// The raw deflate stream `data` inflated, `size` bytes.
std::string Inflate(std::string_view data, std::size_t size) {
  std::string out(size, '\0');
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) Fail("inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (status != Z_STREAM_END) Fail("the part does not inflate");
  return out;
}

// `data` deflated at level 1 in chunks of 256 KiB; the size.
std::size_t Deflate(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) Fail("deflate");
  std::vector<unsigned char> chunk(256 << 10);
  std::size_t total = 0;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int status;
  do {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    status = deflate(&z, Z_FINISH);
    total += chunk.size() - z.avail_out;
  } while (status == Z_OK || status == Z_BUF_ERROR);
  deflateEnd(&z);
  return total;
}

class DiscardingWriter : public solvane::CellWriter {
 public:
  void Write(std::string_view address, const solvane::WriteValue& value) override {
    sink_ += address.size() + value.index();
  }
  std::size_t sink_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string picked, copy, part, codes_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--picked") picked = argv[i + 1];
    if (flag == "--copy") copy = argv[i + 1];
    if (flag == "--part") part = argv[i + 1];
    if (flag == "--codes") codes_path = argv[i + 1];
  }
  if (picked.empty() || copy.empty() || codes_path.empty()) {
    Fail("usage: floor_bench --picked FILE --copy FILE [--part NAME] --codes FILE");
  }
  const std::string copy_bytes = Slurp(copy);
  std::string rewritten;
  if (!part.empty()) {
    solvane::sheet::package::Package package(copy_bytes, copy);
    rewritten = package.Read(part);
  }
  std::vector<std::u16string> codes;
  {
    std::istringstream lines(Slurp(codes_path));
    std::string line;
    // As the run reads them: without their spaces, the header and END left out.
    while (std::getline(lines, line)) {
      solvane::CleanRow row = solvane::ClassifyRow(solvane::FromUtf8(line));
      if (row.kind == solvane::RowKind::kCode) codes.push_back(std::move(row.CodeText));
    }
  }
  if (codes.empty()) Fail("no codes in " + codes_path);
  const std::string scratch = copy + ".floor";

  double best = 1e9, read_s = 0, inflate_s = 0, deflate_s = 0, scan_s = 0, write_s = 0;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = Clock::now();
    std::string bytes;
    {
      std::error_code error;
      const solvane::platform::File file = solvane::platform::OpenToRead(picked, error);
      if (error) Fail("cannot read " + picked);
      char buffer[1 << 16];
      for (std::size_t n;
           (n = solvane::platform::ReadAt(file, bytes.size(), buffer, sizeof buffer, error)) > 0;) {
        bytes.append(buffer, n);
      }
      if (error) Fail("cannot read " + picked);
    }
    const auto t1 = Clock::now();
    std::size_t checked = 0;
    if (!part.empty()) {
      solvane::sheet::package::Package package(std::move(bytes), picked);
      const solvane::sheet::package::PackageEntry* entry = package.Find(part);
      if (entry == nullptr) Fail("no part " + part);
      checked +=
          Inflate(
              std::string_view(package.bytes()).substr(entry->data_offset, entry->compressed_size),
              entry->size)
              .size();
    }
    const auto t2 = Clock::now();
    if (!part.empty()) checked += Deflate(rewritten);
    const auto t3 = Clock::now();
    DiscardingWriter sheet;
    solvane::CodeScanner scanner;
    for (std::size_t row = 0; row < codes.size(); ++row) {
      const std::string row_text = std::to_string(row + 2);
      scanner.ResetRow();
      scanner.InterpretCode(sheet, row_text, codes[row],
                            static_cast<solvane::Integer>(codes[row].size()));
    }
    const auto t4 = Clock::now();
    {
      std::error_code error;
      solvane::platform::File file =
          solvane::platform::CreateNew(scratch, std::filesystem::perms::owner_all, error);
      if (error || solvane::platform::WriteAll(file, copy_bytes) ||
          solvane::platform::SyncFile(file) || file.Close()) {
        Fail("cannot write " + scratch);
      }
      solvane::platform::RemoveFile(scratch);
    }
    const auto t5 = Clock::now();
    const double total = Seconds(t5 - t0);
    if (total < best) {
      best = total;
      read_s = Seconds(t1 - t0);
      inflate_s = Seconds(t2 - t1);
      deflate_s = Seconds(t3 - t2);
      scan_s = Seconds(t4 - t3);
      write_s = Seconds(t5 - t4);
    }
    if (checked == 0 && !part.empty()) Fail("nothing inflated");
    if (sheet.sink_ == 1) std::puts("");
  }
  std::printf("%.4f read %.4f inflate %.4f deflate %.4f scan %.4f write %.4f\n", best, read_s,
              inflate_s, deflate_s, scan_s, write_s);
  return 0;
}
