// libFuzzer entry: scripts/fuzz builds and runs it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sheet/xls/fuzz/fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  solvane::sheet::xls::FuzzOne(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
