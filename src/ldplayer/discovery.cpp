/*
 * Locates the LDPlayer console first and adb second. discover takes each program from its argument
 * or environment variable if one is given; otherwise the console comes from the program search or,
 * last, from the folders installation_dirs gathers, and adb from the console's own folder or the
 * program search. Running players, registry entries and usual paths contribute only candidate
 * folder names, which stay unverified until console_in looks for a file in them. A hint source
 * that fails just adds no folders, whereas an explicit value that names no file ends the search
 * with an error.
 */
#include "ldplayer/discovery.hpp"

#include <array>
#include <system_error>
#include <unordered_set>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/runner.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/folders.hpp"
#include "platform/powershell.hpp"
#include "platform/program_search.hpp"
#include "platform/registry.hpp"
#include "platform/windows_path.hpp"

namespace zuv {
namespace fs = std::filesystem;
namespace {

// Order is priority: search and console_in both return the first name that hits.
constexpr std::array<const char*, 2> kConsoleNames = {"ldconsole.exe", "dnconsole.exe"};
constexpr std::array<const char*, 2> kAdbNames = {"adb.exe", "adb"};

// ConvertTo-Json writes a bare string for one path, an array for several and nothing when no
// player runs, so player_folders handles all three. The output encoding is set to UTF-8 first
// because the result is decoded strictly as UTF-8.
constexpr const char* kPlayerQuery =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding; Get-CimInstance "
    "Win32_Process | Where-Object { $_.Name -in @('dnplayer.exe','ldplayer.exe') } | "
    "Select-Object -ExpandProperty ExecutablePath | ConvertTo-Json -Compress";

// On 64-bit Windows the machine-wide entries of 32-bit installers land under WOW6432Node, so both
// branches are read.
constexpr std::array<const char*, 2> kUninstallKeys = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};

// Relative to a volume root; installation_dirs puts the drive letter in front. The order decides
// which folder is tried first on a volume that holds several.
constexpr std::array<const char*, 7> kUsualFolders = {
    "LDPlayer/LDPlayer14", "Games/LDPlayer/LDPlayer14", "Program Files/LDPlayer/LDPlayer14",
    "LDPlayer/LDPlayer9",  "Games/LDPlayer/LDPlayer9",  "Program Files/LDPlayer/LDPlayer9",
    "LDPlayer/LDPlayer4.0"};

// Made absolute and resolved as far as the path exists; never fails on a missing path.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  // Without an absolute form the path goes back as given. If only the canonical step fails, the
  // absolute path is still normalized by its text alone.
  if (error) return path;
  fs::path result = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : result;
}

bool existing_file(const fs::path& path) {
  // The error_code overload turns an access failure into false instead of an exception, so an
  // unreadable candidate is merely passed over.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<std::string> nonempty(const std::optional<std::string>& value) {
  if (value && !value->empty()) return value;
  return std::nullopt;
}

std::optional<fs::path> search(const std::array<const char*, 2>& names) {
  for (const char* name : names) {
    if (auto found = platform::find_program(name)) return resolved(*found);
  }
  return std::nullopt;
}

std::string_view strip_ascii_space(std::string_view bytes) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = bytes.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return bytes.substr(first, bytes.find_last_not_of(kSpace) - first + 1);
}

// The folders of the running LDPlayer players, as PowerShell reports them.
std::vector<std::string> player_folders(const Runner& runner) {
  const auto powershell = platform::powershell_program();
  if (!powershell) return {};
  std::string output;
  try {
    output = runner.run(
        {powershell->string(), "-NoProfile", "-NonInteractive", "-Command", kPlayerQuery});
  } catch (const ZuvError&) {
    // The query is one hint source among several, so a failed command leaves the other candidates
    // to be tried.
    return {};
  }
  // No running player means no output, which is not valid JSON; that ordinary case ends here,
  // before the parser.
  if (strip_ascii_space(output).empty()) return {};
  Json paths;
  try {
    paths = json_loads(decode_utf8_sig_strict(output));
  } catch (const ValueError&) {
    return {};
  } catch (const RuntimeError&) {  // nested too deep to be a list of paths
    return {};
  }
  // A single running player arrives as a bare string; wrapping it leaves the loop below one shape
  // to read.
  if (paths.is_string()) paths = Json::array({paths});
  std::vector<std::string> folders;
  if (!paths.is_array()) return folders;
  for (const Json& path : paths) {
    // Only texts name programs; null, numbers and the rest are passed over.
    if (!path.is_string()) continue;
    const auto& text = path.get_ref<const std::string&>();
    if (!text.empty()) folders.push_back(platform::windows_path_parent(text));
  }
  return folders;
}

std::vector<std::string> uninstall_folders() {
  std::vector<std::string> folders;
  for (const auto root :
       {platform::RegistryRoot::current_user, platform::RegistryRoot::local_machine}) {
    for (const char* key : kUninstallKeys) {
      const auto entries = platform::registry_subkeys(root, key);
      if (!entries) continue;
      for (const std::string& entry : *entries) {
        const std::string path = std::string(key) + "\\" + entry;
        const auto display_name = platform::registry_value_text(root, path, "DisplayName");
        if (!display_name || !_is_ldplayer_entry(*display_name)) continue;
        // InstallLocation comes first, so the stated folder is tried ahead of the one derived from
        // the icon's path. Both are kept, and console_in settles later which one holds a console.
        for (const char* value_name : {"InstallLocation", "DisplayIcon"}) {
          const auto value = platform::registry_value_text(root, path, value_name);
          if (!value) continue;
          if (auto folder = _uninstall_folder(*value)) folders.push_back(std::move(*folder));
        }
      }
    }
  }
  return folders;
}

// The console in one candidate folder. A folder that is not absolute here is never
// looked up relative to the working folder.
std::optional<fs::path> console_in(const std::string& folder) {
  const auto host = platform::host_path(folder);
  if (!host) return std::nullopt;
  for (const char* name : kConsoleNames) {
    if (existing_file(*host / name)) return resolved(*host / name);
  }
  return std::nullopt;
}

}  // namespace

fs::path _explicit(const std::string& value, const std::string& label) {
  fs::path path(value);
  // For "~/tools/adb.exe" two characters go, giving home / "tools/adb.exe"; a slash left in front
  // would make the right side a rooted path, which replaces the home folder when joined. A form
  // such as "~name" is not expanded.
  if (value == "~" || value.starts_with("~/")) {
    path = platform::home_dir() / value.substr(value == "~" ? 1 : 2);
  }
  fs::path result = resolved(path);
  if (!existing_file(result)) throw ZuvError(label + " does not exist: " + result.string());
  return result;
}

bool _is_ldplayer_entry(std::string_view display_name) {
  // Only the Latin name needs lower; the Chinese characters have no letter case and are searched
  // in the text as it stands.
  return lower(display_name).find("ldplayer") != std::string::npos ||
         display_name.find("\u96f7\u7535") != std::string_view::npos;
}

std::optional<std::string> _uninstall_folder(std::string_view value) {
  // A DisplayIcon of "C:\LDPlayer\LDPlayer9\dnplayer.exe",0 loses the ,0 here, then its quotes,
  // and ends as the parent C:\LDPlayer\LDPlayer9. Without a comma, find gives npos and substr
  // keeps the whole value.
  std::string_view text = value.substr(0, value.find(','));
  while (!text.empty() && text.front() == '"')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == '"')
    text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (lower(text).ends_with(".exe")) return platform::windows_path_parent(text);
  return std::string(text);
}

std::string _candidate_key(std::string_view path) {
  // "C:/LDPlayer/LDPlayer9/" and "c:\ldplayer\LDPlayer9" both become "c:\ldplayer\ldplayer9". The
  // key serves comparison only; installation_dirs returns the spelling it met first.
  std::string key(path);
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  if (!key.empty() && key.back() == '\\') key.pop_back();
  return lower(key);
}

std::vector<std::string> installation_dirs(const Runner& runner) {
  std::vector<std::string> candidates;
  if (auto home = platform::get_env_nonempty("ZUV_LDPLAYER_HOME")) candidates.push_back(*home);
  for (auto& folder : player_folders(runner))
    candidates.push_back(std::move(folder));
  for (auto& folder : uninstall_folders())
    candidates.push_back(std::move(folder));
  // Adds 24 letters times 7 folders, 168 candidates, without asking which volumes exist.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    for (const char* folder : kUsualFolders)
      candidates.push_back(std::string(1, letter) + ":/" + folder);
  }
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  for (auto& candidate : candidates) {
    // insert reports true only for a new key, so the earliest and thus highest-ranked spelling
    // survives.
    if (seen.insert(_candidate_key(candidate)).second) result.push_back(std::move(candidate));
  }
  return result;
}

DiscoveredTools discover(const std::optional<std::string>& ldconsole,
                         const std::optional<std::string>& adb, const Runner* runner) {
  std::optional<Runner> own_runner;
  // own_runner is declared at function scope so that this pointer stays valid through the folder
  // search below.
  if (runner == nullptr) runner = &own_runner.emplace();
  const auto console_value =
      nonempty(ldconsole) ? ldconsole : platform::get_env_nonempty("ZUV_LDCONSOLE");
  const auto adb_value = nonempty(adb) ? adb : platform::get_env_nonempty("ZUV_ADB");

  std::optional<fs::path> console;
  if (console_value) {
    // A named console that does not exist throws here instead of falling back to the search, so a
    // mistyped setting cannot silently select another installation.
    console = _explicit(*console_value, "LDConsole");
  } else {
    console = search(kConsoleNames);
    if (!console) {
      // Reached only without a search hit, since gathering the folders may start PowerShell and
      // reads the registry.
      for (const std::string& folder : installation_dirs(*runner)) {
        console = console_in(folder);
        if (console) break;
      }
    }
  }
  if (!console) throw ZuvError("LDPlayer not found; use --ldconsole or ZUV_LDCONSOLE.");

  // The console path is already resolved, so its parent is the folder of the real file even when a
  // link led to it.
  std::optional<fs::path> adb_path;
  if (adb_value) {
    adb_path = _explicit(*adb_value, "ADB");
  } else if (const fs::path beside = console->parent_path() / "adb.exe"; existing_file(beside)) {
    adb_path = resolved(beside);
  } else {
    adb_path = search(kAdbNames);
  }
  if (!adb_path) throw ZuvError("ADB not found; use --adb or ZUV_ADB.");
  return {*console, *adb_path};
}

}  // namespace zuv
