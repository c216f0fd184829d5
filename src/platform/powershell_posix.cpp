/*
 * Joins fixed folder names onto the value of SystemRoot, without looking at the disk.
 */
#include "platform/environment.hpp"
#include "platform/powershell.hpp"

namespace zuv::platform {

std::optional<std::filesystem::path> powershell_program() {
  const auto root = get_env_nonempty("SystemRoot");
  if (!root) return std::nullopt;
  const std::filesystem::path folder(*root);
  // Under POSIX path rules a value such as `C:\Windows` is relative and gives none, while
  // `/mnt/c/Windows` passes.
  if (!folder.is_absolute()) return std::nullopt;
  return folder / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}

}  // namespace zuv::platform
