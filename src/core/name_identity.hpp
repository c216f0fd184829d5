// The one name-identity rule for e-mail addresses, castle nicknames, stream
// names, castle targets and lord-name entries: two texts name the same thing
// when their keys are equal.
#pragma once

#include <string>
#include <string_view>

namespace zuv {

// The comparison key of a name: the text split at every run of white space
// (ends dropped), the pieces joined with one blank, then NFC, then full case
// folding. Never fails on text.
std::string name_identity(std::string_view text);

}  // namespace zuv
