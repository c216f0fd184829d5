// Where Windows PowerShell lies.
#pragma once

#include <filesystem>
#include <optional>

namespace zuv::platform {

// powershell.exe in System32\WindowsPowerShell\v1.0 below the folder named by
// SystemRoot; none when that variable is unset, empty or not an absolute path, so
// that PowerShell is never looked up by its bare name or in the working folder.
// Does not test that the program exists.
std::optional<std::filesystem::path> powershell_program();

}  // namespace zuv::platform
