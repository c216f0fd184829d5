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

// The system temporary folder: TMPDIR when set and absolute, else /tmp. Shared by
// all users here: the program's own files go to user_temp_dir().
std::filesystem::path system_temp_dir();

// The program's temporary folder, which only this user can reach (the system's
// per-user temporary folder on Windows), for the lock folder, the lifecycle
// helper's cancel files and every other temporary file: "zuv-bot-" and the
// effective user id in system_temp_dir(), created 0700 when missing and made 0700
// again when group or others have access. It depends on TMPDIR alone, so that
// every process of the user finds the same folder, whatever else its environment
// holds. Raises PermissionError naming the folder when it is a link or another
// user's (another user who made it first keeps this user's locks from starting);
// OSError when it cannot be created or checked.
std::filesystem::path user_temp_dir();

// The folder of the program's lock files: "zuv-bot-locks" in user_temp_dir(),
// which it makes and checks as that says; the lock folder itself is not created.
std::filesystem::path lock_folder();

}  // namespace zuv::platform
