// libFuzzer entry: scripts/fuzz builds and runs it.
//
// Its mutator works on the package's parts. A mutation of the raw bytes of
// a zip archive almost always breaks an entry's CRC, which the package floor
// refuses before any XML is read; so three mutations in four change the
// content of one XML part and zip the package again with sound headers (by
// the package floor's own writer, which keeps every other entry as it
// stands), and the fourth mutates the raw bytes, for the zip layer itself.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "interpret/error.h"
#include "sheet/package/package.h"
#include "sheet/xlsx/fuzz/fuzz_one.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

using solvane::sheet::package::Package;
using solvane::sheet::package::PackageChanges;
using solvane::sheet::package::PackageEntry;

// Room a mutated part may grow by.
constexpr std::size_t kGrowth = 4096;

// The package `bytes` with one XML part mutated, or nothing when `bytes`
// are no package whose parts read.
std::string MutatedPart(std::string bytes, std::minstd_rand& random) {
  const Package package(std::move(bytes), "the input");
  std::vector<const PackageEntry*> parts;
  for (const PackageEntry& entry : package.entries()) {
    const std::string_view name = entry.name;
    if (name.ends_with(".xml") || name.ends_with(".rels")) parts.push_back(&entry);
  }
  if (parts.empty()) return {};
  const PackageEntry& entry = *parts[random() % parts.size()];
  std::string content = package.Read(entry.name);
  const std::size_t size = content.size();
  content.resize(size + kGrowth);
  content.resize(
      LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(content.data()), size, content.size()));
  PackageChanges changes;
  changes.replaced[entry.name] = std::move(content);
  return solvane::sheet::WrittenPackage(package, changes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  solvane::sheet::xlsx::FuzzOne(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::minstd_rand random(seed);
  if (random() % 4 != 0) {
    try {
      const std::string out = MutatedPart(std::string(reinterpret_cast<char*>(data), size), random);
      if (!out.empty() && out.size() <= max_size) {
        std::memcpy(data, out.data(), out.size());
        return out.size();
      }
    } catch (const solvane::Error&) {
      // No package, or a part that does not read: the raw bytes it is.
    }
  }
  return LLVMFuzzerMutate(data, size, max_size);
}
