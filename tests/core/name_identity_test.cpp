/*
 * Checks that name_identity turns different spellings of a name into one key by evening out white
 * space, composing accents and folding case.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv {
namespace {

// Expected keys from python3: " ".join(s.split()), NFC, casefold().
TEST(NameIdentity, CollapsesWhiteSpaceNormalisesAndFolds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Ab \t  C ", "ab c"},
      {"Stra\u00dfe", "strasse"},
      {"e\u0301", "\u00e9"},
      {"a\u3000b\u00a0c", "a b c"},
      {"Mail@X.com  /  Nick", "mail@x.com / nick"},
      {"", ""},
      {" \u2028 ", ""},
  };
  // The text itself is shown on failure.
  for (const auto& [text, key] : cases)
    EXPECT_EQ(name_identity(text), key) << text;
}

}  // namespace
}  // namespace zuv
