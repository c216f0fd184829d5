// Well-known folders of the current user and of the system.
#pragma once

#include <filesystem>

namespace zuv::platform {

// The user's home folder (HOME, else the password database). Raises OSError when
// neither gives an absolute path.
std::filesystem::path home_dir();

// The per-user data folder: "ZuvBot" under LOCALAPPDATA, or under the home folder
// when that variable is missing or empty. Never relative to the working folder:
// a relative LOCALAPPDATA counts as missing too. Does not create the folder.
std::filesystem::path user_data_dir();

// The system temporary folder: TMPDIR when set and absolute, else /tmp.
std::filesystem::path system_temp_dir();

// The folder of the program's lock files in the system temporary folder:
// "zuv-bot-locks-" and the effective user id here, since that temporary folder
// is shared by all users and another user's folder of the plain name would
// block every command ("zuv-bot-locks" where the folder is per user). Nothing
// is created.
std::filesystem::path lock_folder();

}  // namespace zuv::platform
