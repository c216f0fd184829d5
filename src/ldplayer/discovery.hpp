// Finding the two host programs the system runs for LDPlayer and Android: the
// LDPlayer console (ldconsole.exe or dnconsole.exe) and adb.
//
// Neither operation keeps state; both may run on any thread. The only host command
// is the query for running LDPlayer players, run through the given runner under the
// calling thread's command budget, and only when the program search finds no console.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv {

class Runner;

struct DiscoveredTools {
  std::filesystem::path ldconsole;  // resolved
  std::filesystem::path adb;        // resolved
};

// The console: the explicit value (`ldconsole`, else ZUV_LDCONSOLE), else the program
// search for "ldconsole.exe" then "dnconsole.exe", else the first installation folder
// holding one of them. Then adb: the explicit value (`adb`, else ZUV_ADB), else
// "adb.exe" beside the console, else the program search for "adb.exe" then "adb".
// Empty values count as absent. Without `runner` a default one serves the query.
// Raises ZuvError "LDConsole does not exist: <path>", "LDPlayer not found; use
// --ldconsole or ZUV_LDCONSOLE.", "ADB does not exist: <path>", "ADB not found; use
// --adb or ZUV_ADB." (the adb value is examined only once a console was found), and
// lets StopRequested pass.
DiscoveredTools discover(const std::optional<std::string>& ldconsole = std::nullopt,
                         const std::optional<std::string>& adb = std::nullopt,
                         const Runner* runner = nullptr);

// Folders where an LDPlayer installation may lie, first occurrence of each kept:
// ZUV_LDPLAYER_HOME as written, the folders of the running LDPlayer players, the
// folders of LDPlayer's uninstall entries, then the usual folders on the volumes C to
// Z. Tests nothing on disk. A failed or unreadable player query adds nothing; only
// StopRequested passes.
std::vector<std::string> installation_dirs(const Runner& runner);

// A value named explicitly: "~" at the start stands for the home folder; the path is
// made absolute and resolved. Raises ZuvError "<label> does not exist: <path>" unless
// it is an existing regular file.
std::filesystem::path _explicit(const std::string& value, const std::string& label);

// Whether an uninstall entry's display name is LDPlayer's.
bool _is_ldplayer_entry(std::string_view display_name);

// The installation folder an uninstall value names: the text before the first comma
// without double quotes at its ends; the parent of an .exe; none when empty.
std::optional<std::string> _uninstall_folder(std::string_view value);

// The key under which two candidate folders are the same: / and \ alike, a trailing
// separator dropped, letters without regard to case.
std::string _candidate_key(std::string_view path);

}  // namespace zuv
