// The ownership rule that decides whether an entry found on disk may be trusted
// as this user's own: shared by the module loader and the data-protection key.
#pragma once

#include <sys/stat.h>

#include <string>

namespace zuv::platform {

// Why the entry `st` describes could be replaced by someone other than this user
// or the administrator, or empty when it cannot. `is_file`: it must be a regular
// file. `sticky_ok`: a folder above the file's own, where the sticky bit keeps
// others from renaming or replacing what they do not own.
std::string owner_only_reason(const struct stat& st, bool is_file, bool sticky_ok);

}  // namespace zuv::platform
