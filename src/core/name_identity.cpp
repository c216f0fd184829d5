/*
 * Builds a comparison key, so that names differing only in spacing or case compare equal.
 */
#include "core/name_identity.hpp"

#include "core/text.hpp"

namespace zuv {

std::string name_identity(std::string_view text) {
  std::string joined;
  for (const auto& piece : split(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return casefold(nfc(joined));
}

}  // namespace zuv
