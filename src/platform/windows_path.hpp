// Windows path strings that arrive as data (registry values, PowerShell output).
// They are handled as text here and never parsed by the host's path library, which on
// another system would misread drive letters and backslashes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zuv::platform {

// The path without its last component, separators (/ and \) kept as written: the
// parent of "C:\LDPlayer\LDPlayer9\dnplayer.exe" is "C:\LDPlayer\LDPlayer9". A root
// ("C:\", "\\server\share\", "/") is its own parent; a bare name's parent is ".".
std::string windows_path_parent(std::string_view path);

// The path as this system can open it, only when it is absolute here; a path that
// would have to be resolved against the working folder (a relative path, or on a
// system without drive letters a "C:/..." path) gives none.
std::optional<std::filesystem::path> host_path(std::string_view path);

}  // namespace zuv::platform
