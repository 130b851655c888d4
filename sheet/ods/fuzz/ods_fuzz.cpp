// libFuzzer entry: scripts/fuzz builds and runs it.
//
// Its mutator works on content.xml. A mutation of the raw bytes of a zip
// archive almost always breaks an entry's CRC, which the package floor
// refuses before any XML is read; so for a package three mutations in four
// change content.xml (libFuzzer's own mutation of it, which splices the
// dictionary's tokens among others) and zip the package again with sound
// headers, by the package floor's own writer, which keeps every other entry
// as it stands; the fourth mutates the raw bytes, for the zip layer itself.
// A flat document is XML already: its bytes are mutated as they are.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "interpret/error.h"
#include "sheet/ods/fuzz/fuzz_one.h"
#include "sheet/package/package.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

using solvane::sheet::package::Package;
using solvane::sheet::package::PackageChanges;

// Room a mutated content.xml may grow by.
constexpr std::size_t kGrowth = 4096;

// The package `bytes` with content.xml mutated, or nothing when `bytes`
// are no package whose content.xml reads.
std::string MutatedContent(std::string bytes) {
  const Package package(std::move(bytes), "the input", solvane::sheet::package::EntryNames::kExact);
  if (package.Find("content.xml") == nullptr) return {};
  std::string content = package.Read("content.xml");
  const std::size_t size = content.size();
  content.resize(size + kGrowth);
  content.resize(
      LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(content.data()), size, content.size()));
  PackageChanges changes;
  changes.replaced["content.xml"] = std::move(content);
  return solvane::sheet::WrittenPackage(package, changes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  solvane::sheet::ods::FuzzOne(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::minstd_rand random(seed);
  const bool zip = size >= 2 && data[0] == 'P' && data[1] == 'K';
  if (zip && random() % 4 != 0) {
    try {
      const std::string out = MutatedContent(std::string(reinterpret_cast<char*>(data), size));
      if (!out.empty() && out.size() <= max_size) {
        std::memcpy(data, out.data(), out.size());
        return out.size();
      }
    } catch (const solvane::Error&) {
      // No package, or a content.xml that does not read: the raw bytes it is.
    }
  }
  return LLVMFuzzerMutate(data, size, max_size);
}
