// A fuzz round's own folder, removed with what is in it, and the plain file
// reads and writes a round makes in it. Without gtest, so that a libFuzzer
// target can use it as well as a test.
#ifndef SOLVANE_SHEET_TESTING_SCRATCH_H_
#define SOLVANE_SHEET_TESTING_SCRATCH_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/entry.h"

namespace solvane::testing_files {

// In memory where there is one: a save flushes its file and folder to the
// disk, which costs nothing there. `prefix` names the folder's owner.
class Scratch {
 public:
  explicit Scratch(const std::string& prefix) {
    std::error_code error;
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base =
        std::filesystem::is_directory(shm, error) && !platform::MayWrite(shm.string())
            ? shm
            : std::filesystem::temp_directory_path();
    path_ = platform::MakeUniquePrivateFolder((base / (prefix + "-")).string(), error);
    if (path_.empty()) {
      throw std::runtime_error("no scratch folder can be made in " + base.string());
    }
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteScratchFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("the scratch file " + path + " cannot be written");
}

inline std::string ReadScratchFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace solvane::testing_files

#endif  // SOLVANE_SHEET_TESTING_SCRATCH_H_
