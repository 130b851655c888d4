/*
 * Turns IsEncryptedPackage's yes or no into a fixed description, or into nothing.
 */
#include "sheet/sniff.h"

namespace solvane::sheet {

std::optional<std::string> EncryptionOf(const CompoundFile& file) {
  if (IsEncryptedPackage(file)) return std::string("an encrypted Office Open XML package");
  return std::nullopt;
}

}  // namespace solvane::sheet
