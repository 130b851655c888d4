#include "sheet/xls/fuzz/fuzz_one.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "interpret/error.h"
#include "sheet/xls/compound_file.h"
#include "sheet/xls/workbook_stream.h"

namespace solvane::sheet::xls {

namespace {

// Reads a corner of each worksheet and writes a few cells of every kind,
// over the cells that are there and past them.
void Exercise(WorkbookStream& stream) {
  for (std::size_t sheet = 0; sheet < stream.sheets().size(); ++sheet) {
    if (!stream.sheets()[sheet].worksheet) continue;
    const int index = static_cast<int>(sheet);
    for (int row = 0; row < 40; ++row) {
      for (int column = 0; column < 12; ++column) stream.Read(index, row, column);
    }
    stream.Write(index, 0, 0, std::u16string_view(u"A1"));
    stream.Write(index, 1, 1, std::int16_t{10});
    stream.Write(index, 2, 2, 0.25);
    stream.Write(index, 3, 3, std::u16string_view(u"\xD835"));
    stream.Write(index, 70, 81, std::u16string_view(u"Check Code"));
    stream.Read(index, 2, 2);
  }
}

}  // namespace

void FuzzOne(std::string_view bytes) {
  try {
    CompoundFile file = ReadCompoundFileFromBytes(bytes, "fuzz");
    CfbEntry* workbook = file.FindStream("Workbook");
    if (workbook == nullptr) return;
    WorkbookStream stream(workbook->bytes, "fuzz");
    Exercise(stream);
    workbook->bytes = stream.Serialize();
    // What the engine writes it must read again.
    WorkbookStream again(workbook->bytes, "fuzz again");
    const int fd = ::memfd_create("fuzz", 0);
    if (fd < 0) return;
    try {
      WriteCompoundFile(file, fd);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  } catch (const Error&) {
    // A clear refusal is what hostile input must get.
  }
}

}  // namespace solvane::sheet::xls
