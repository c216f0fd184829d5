// The window preferences file "ui-preferences.json" beside the default settings
// file: {"version": 1, "preferences": {...}}. The account window reads it once
// when it opens and writes it only from its deletion confirmation; nothing else
// touches it.
#pragma once

#include <filesystem>

#include "core/json_fwd.hpp"

namespace zuv {

// The key that switches the deletion confirmation off when it holds false.
inline constexpr const char* kConfirmAccountDeletions = "confirm_account_deletions";

// settings_path() with its file name replaced by "ui-preferences.json",
// computed anew at every call. Raises OSError when no home folder is found.
std::filesystem::path _ui_preferences_path();

// The preference map of the file, members in the file's order. Any failure to
// read it (missing, unreadable, not strict UTF-8, a byte-order mark, not JSON,
// a root that is no object, "version" other than the whole number 1,
// "preferences" no object) gives an empty map: every preference at its
// default. Raises nothing; shows and logs nothing.
Json _load_ui_preferences();

// Writes {"version": 1, "preferences": `preferences`} as the whole file:
// two-blank indentation, non-ASCII as it is, one final line feed, replaced in
// one step (the folder is created when missing). Raises the write's OSError
// (the old file then stays), or UnicodeEncodeError for text with no UTF-8 form.
void _save_ui_preferences(const Json& preferences);

}  // namespace zuv
