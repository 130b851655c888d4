#include "sheet/sniff.h"

#include "sheet/compound_file.h"

namespace solvane::sheet {

std::optional<std::string> EncryptionOf(const CompoundFile& file) {
  if (file.FindStream("EncryptionInfo") && file.FindStream("EncryptedPackage")) {
    return std::string("an encrypted Office Open XML package");
  }
  return std::nullopt;
}

bool StartsAsCompoundFile(std::string_view bytes) {
  static constexpr char kSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0',
                                         '\xA1', '\xB1', '\x1A', '\xE1'};
  return bytes.size() >= sizeof kSignature &&
         bytes.compare(0, sizeof kSignature, kSignature, sizeof kSignature) == 0;
}

}  // namespace solvane::sheet
