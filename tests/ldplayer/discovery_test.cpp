#include "ldplayer/discovery.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "android/adb_fakes.hpp"
#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "support/error_text.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using testing::FakeAdb;
using testing::ScopedEnv;
using testing::TempDir;

const std::string kQuery =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding; Get-CimInstance "
    "Win32_Process | Where-Object { $_.Name -in @('dnplayer.exe','ldplayer.exe') } | "
    "Select-Object -ExpandProperty ExecutablePath | ConvertTo-Json -Compress";

template <typename F>
std::string zuv_error(F&& f) {
  return testing::error_text<ZuvError>(std::forward<F>(f));
}

// A private environment: no program on PATH but the `cat` the scripted programs use, no
// LDPlayer variables, no SystemRoot, a home folder of its own; a scripted PowerShell
// that use_powershell() makes reachable.
class DiscoveryTest : public ::testing::Test {
 protected:
  // An executable file (content irrelevant: nothing runs it).
  fs::path program(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  fs::path folder(const std::string& name) {
    const fs::path path = root / name;
    fs::create_directories(path);
    return path;
  }
  // SystemRoot names a folder whose PowerShell is the scripted program.
  void use_powershell() {
    const fs::path ps = root / "Windows/System32/WindowsPowerShell/v1.0/powershell.exe";
    fs::create_directories(ps.parent_path());
    fs::create_symlink(powershell.path(), ps);
    system_root_.emplace("SystemRoot", (root / "Windows").string());
  }
  std::string tools() const {
    fs::create_directories(root / "tools");
    fs::create_symlink("/bin/cat", root / "tools/cat");
    return (root / "tools").string();
  }
  // Folders for PATH, after the one of the tools.
  std::string path_of(std::initializer_list<const char*> folders) const {
    std::string path = (root / "tools").string();
    for (const char* folder : folders)
      path += ":" + (root / folder).string();
    return path;
  }
  // The candidates before the 168 usual folders (all of them when there are fewer).
  std::vector<std::string> leading_dirs() {
    auto dirs = installation_dirs(runner);
    const std::size_t own = dirs.size() > 168 ? dirs.size() - 168 : 0;
    EXPECT_LE(dirs.size(), own + 168);
    return {dirs.begin(), dirs.begin() + static_cast<std::ptrdiff_t>(own)};
  }

  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  ScopedEnv path_{"PATH", tools()};
  ScopedEnv home_{"HOME", (root / "home").string()};
  ScopedEnv console_{"ZUV_LDCONSOLE", std::nullopt};
  ScopedEnv adb_{"ZUV_ADB", std::nullopt};
  ScopedEnv ld_home_{"ZUV_LDPLAYER_HOME", std::nullopt};
  std::optional<ScopedEnv> system_root_{std::in_place, "SystemRoot", std::nullopt};
  FakeAdb powershell{root};
  Runner runner;
};

TEST_F(DiscoveryTest, ExplicitConsoleComesFirst) {
  const fs::path a = program(root / "a/ldconsole.exe");
  const fs::path b = program(root / "b/dnconsole.exe");
  program(root / "a/adb.exe");
  program(root / "b/adb.exe");
  program(root / "onpath/ldconsole.exe");
  program(root / "onpath/adb.exe");
  ScopedEnv path("PATH", path_of({"onpath"}));
  {
    ScopedEnv env("ZUV_LDCONSOLE", b.string());
    EXPECT_EQ(discover(a.string(), std::nullopt, &runner).ldconsole, a);
    // An empty argument falls back to the variable.
    EXPECT_EQ(discover("", std::nullopt, &runner).ldconsole, b);
    EXPECT_EQ(discover(std::nullopt, std::nullopt, &runner).adb, root / "b/adb.exe");
  }
  // An empty variable counts as unset: the program search finds the console.
  ScopedEnv empty("ZUV_LDCONSOLE", "");
  EXPECT_EQ(discover("", "", &runner).ldconsole, root / "onpath/ldconsole.exe");
}

TEST_F(DiscoveryTest, ExplicitValuesThatAreNoFileEndTheSearch) {
  program(root / "onpath/ldconsole.exe");
  program(root / "onpath/adb");
  ScopedEnv path("PATH", path_of({"onpath"}));
  folder("home/LDPlayer");
  const fs::path cwd = fs::current_path();
  struct Case {
    std::string value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {(root / "missing.exe").string(),
       "LDConsole does not exist: " + (root / "missing.exe").string()},
      {folder("dir").string(), "LDConsole does not exist: " + (root / "dir").string()},
      {(root / "dir/../x/./y.exe").string(),
       "LDConsole does not exist: " + (root / "x/y.exe").string()},
      {"relative/ldconsole.exe",
       "LDConsole does not exist: " + (cwd / "relative/ldconsole.exe").string()},
      {"~/LDPlayer/ldconsole.exe",
       "LDConsole does not exist: " + (root / "home/LDPlayer/ldconsole.exe").string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zuv_error([&] { discover(c.value, std::nullopt, &runner); }), c.message) << c.value;
  }
  // "~" stands for the home folder also where the file exists.
  const fs::path at_home = program(root / "home/LDPlayer/ldconsole.exe");
  EXPECT_EQ(discover("~/LDPlayer/ldconsole.exe", std::nullopt, &runner).ldconsole, at_home);
  // An explicit adb that is no file fails once a console was found.
  EXPECT_EQ(zuv_error([&] { discover(std::nullopt, (root / "dir").string(), &runner); }),
            "ADB does not exist: " + (root / "dir").string());
  // Without a console the adb value is never looked at.
  ScopedEnv no_path("PATH", path_of({}));
  ScopedEnv bad_adb("ZUV_ADB", (root / "missing-adb").string());
  EXPECT_EQ(zuv_error([&] { discover(std::nullopt, std::nullopt, &runner); }),
            "LDPlayer not found; use --ldconsole or ZUV_LDCONSOLE.");
}

TEST_F(DiscoveryTest, AdbBesideTheConsoleThenOnThePath) {
  const fs::path console = program(root / "ld/ldconsole.exe");
  program(root / "bin1/adb");
  program(root / "bin2/adb.exe");
  program(root / "bin2/adb");
  ScopedEnv path("PATH", path_of({"bin1", "bin2"}));
  // "adb.exe" is searched on the whole path before "adb".
  EXPECT_EQ(discover(console.string(), std::nullopt, &runner).adb, root / "bin2/adb.exe");
  const fs::path beside = program(root / "ld/adb.exe");
  EXPECT_EQ(discover(console.string(), std::nullopt, &runner).adb, beside);
  // An explicit adb wins; the argument over the variable.
  const fs::path mine = program(root / "mine/adb");
  {
    ScopedEnv env("ZUV_ADB", (root / "bin1/adb").string());
    EXPECT_EQ(discover(console.string(), std::nullopt, &runner).adb, root / "bin1/adb");
    EXPECT_EQ(discover(console.string(), mine.string(), &runner).adb, mine);
  }
  fs::remove(beside);
  ScopedEnv no_path("PATH", path_of({}));
  EXPECT_EQ(zuv_error([&] { discover(console.string(), std::nullopt, &runner); }),
            "ADB not found; use --adb or ZUV_ADB.");
}

TEST_F(DiscoveryTest, ProgramSearchFindsTheConsoleBeforeAnyInstallation) {
  program(root / "first/dnconsole.exe");
  program(root / "first/adb.exe");
  const fs::path ld = program(root / "second/ldconsole.exe");
  program(root / "second/adb.exe");
  program(root / "home-ld/ldconsole.exe");
  ScopedEnv home("ZUV_LDPLAYER_HOME", (root / "home-ld").string());
  use_powershell();
  ScopedEnv path("PATH", path_of({"first", "second"}));
  // "ldconsole.exe" anywhere on the path before "dnconsole.exe"; the installation
  // folder of ZUV_LDPLAYER_HOME is only the first candidate of the slower search.
  EXPECT_EQ(discover(std::nullopt, std::nullopt, &runner).ldconsole, ld);
  EXPECT_TRUE(powershell.calls().empty());
  // A link found on the path is resolved.
  fs::create_directories(root / "links");
  fs::create_symlink(root / "first/dnconsole.exe", root / "links/ldconsole.exe");
  ScopedEnv links("PATH", path_of({"links"}));
  EXPECT_EQ(discover(std::nullopt, std::nullopt, &runner).ldconsole, root / "first/dnconsole.exe");
}

TEST_F(DiscoveryTest, InstallationFoldersInOrder) {
  ScopedEnv home("ZUV_LDPLAYER_HOME", "rel/LD/");
  const auto dirs = installation_dirs(runner);
  ASSERT_EQ(dirs.size(), 169u);
  EXPECT_EQ(dirs[0], "rel/LD/");  // as written, not resolved
  EXPECT_EQ(dirs[1], "C:/LDPlayer/LDPlayer14");
  EXPECT_EQ(dirs[2], "C:/Games/LDPlayer/LDPlayer14");
  EXPECT_EQ(dirs[7], "C:/LDPlayer/LDPlayer4.0");
  EXPECT_EQ(dirs[8], "D:/LDPlayer/LDPlayer14");
  EXPECT_EQ(dirs[168], "Z:/LDPlayer/LDPlayer4.0");
  // The same folder written otherwise counts once, in its first place and form.
  ScopedEnv same("ZUV_LDPLAYER_HOME", "c:\\ldplayer\\LDPLAYER9\\");
  const auto deduplicated = installation_dirs(runner);
  ASSERT_EQ(deduplicated.size(), 168u);
  EXPECT_EQ(deduplicated[0], "c:\\ldplayer\\LDPLAYER9\\");
  EXPECT_EQ(deduplicated[4], "C:/Games/LDPlayer/LDPlayer9");
  // Without any source the usual folders alone, and no console among them here.
  ScopedEnv none("ZUV_LDPLAYER_HOME", "");
  EXPECT_EQ(installation_dirs(runner).size(), 168u);
  EXPECT_EQ(zuv_error([&] { discover(std::nullopt, std::nullopt, &runner); }),
            "LDPlayer not found; use --ldconsole or ZUV_LDCONSOLE.");
}

TEST_F(DiscoveryTest, RunningPlayersAsPowerShellReportsThem) {
  struct Case {
    std::string output;
    int status;
    std::vector<std::string> folders;
  };
  const std::vector<Case> cases = {
      {"", 0, {}},
      {" \r\n", 0, {}},
      {"\"/opt/a/dnplayer.exe\"\r\n", 0, {"/opt/a"}},
      {"\xEF\xBB\xBF\"/opt/a/dnplayer.exe\"", 0, {"/opt/a"}},
      {"[\"/opt/b/ldplayer.exe\",\"/opt/a/dnplayer.exe\"]", 0, {"/opt/b", "/opt/a"}},
      {"\"C:\\\\LD\\\\dnplayer.exe\"", 0, {"C:\\LD"}},
      // Empty texts, nulls and anything but a text are passed over.
      {"[null,\"\",5,true,{\"a\":\"/x/y.exe\"},[\"/x/y.exe\"],\"/opt/c/dnplayer.exe\"]",
       0,
       {"/opt/c"}},
      {"[\"/opt/a/dnplayer.exe\",\"/OPT/A/ldplayer.exe\"]", 0, {"/opt/a"}},
      {"{\"a\":\"/opt/a/dnplayer.exe\"}", 0, {}},
      {"42", 0, {}},
      {"not json", 0, {}},
      {"\"/opt/\xFF/dnplayer.exe\"", 0, {}},
      {"\"/opt/a/dnplayer.exe\"", 1, {}},
  };
  use_powershell();
  for (const auto& c : cases) {
    powershell.answer(c.output, c.status);
    EXPECT_EQ(leading_dirs(), c.folders) << c.output;
  }
  // The same folder as a usual one replaces it: 168 candidates in all.
  powershell.answer("\"C:/LDPlayer/LDPlayer9/dnplayer.exe\"");
  EXPECT_EQ(installation_dirs(runner).size(), 168u);
  const auto calls = powershell.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "-NoProfile -NonInteractive -Command " + kQuery);
}

TEST_F(DiscoveryTest, PowerShellOnlyByItsPathUnderSystemRoot) {
  // Reachable by its bare name on PATH, but SystemRoot is unset or relative: no query
  // runs.
  fs::create_directories(root / "pathps");
  fs::create_symlink(powershell.path(), root / "pathps/powershell.exe");
  ScopedEnv path("PATH", path_of({"pathps"}));
  EXPECT_EQ(installation_dirs(runner).size(), 168u);
  ScopedEnv relative("SystemRoot", "Windows");
  EXPECT_EQ(installation_dirs(runner).size(), 168u);
  EXPECT_TRUE(powershell.calls().empty());
}

TEST_F(DiscoveryTest, ConsoleOfARunningPlayer) {
  const fs::path console = program(root / "LDPlayer9/dnconsole.exe");
  program(root / "LDPlayer9/adb.exe");
  program(root / "other/ldconsole.exe");
  // A relative installation folder is never looked up in the working folder.
  ScopedEnv home("ZUV_LDPLAYER_HOME", fs::relative(root / "other").string());
  use_powershell();
  powershell.answer("[\"" + (root / "gone/dnplayer.exe").string() + "\",\"" +
                    (root / "LDPlayer9/dnplayer.exe").string() + "\"]");
  const auto tools = discover(std::nullopt, std::nullopt, &runner);
  EXPECT_EQ(tools.ldconsole, console);
  EXPECT_EQ(tools.adb, root / "LDPlayer9/adb.exe");
  // Without a runner of its own, discovery makes one.
  EXPECT_EQ(discover().ldconsole, console);
}

TEST_F(DiscoveryTest, StopDuringThePlayerQueryPassesThrough) {
  use_powershell();
  powershell.answer("\"/opt/a/dnplayer.exe\"");
  RunControl stopped(false, true);
  const auto budget = command_budget(std::nullopt, &stopped);
  EXPECT_THROW(installation_dirs(runner), StopRequested);
  EXPECT_THROW(discover(std::nullopt, std::nullopt, &runner), StopRequested);
}

TEST(UninstallEntries, DisplayNamesOfLDPlayer) {
  for (const std::string name : {"LDPlayer", "LDPLAYER 9", "ldplayer9", "My LdPlayer x",
                                 "\u96f7\u7535\u6a21\u62df\u5668", "x\u96f7\u7535"}) {
    EXPECT_TRUE(_is_ldplayer_entry(name)) << name;
  }
  for (const std::string name : {"", "LD Player", "BlueStacks", "\u96f7"}) {
    EXPECT_FALSE(_is_ldplayer_entry(name)) << name;
  }
}

TEST(UninstallEntries, FolderOfAValue) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"C:\\LDPlayer\\LDPlayer9\\dnplayer.exe,0", "C:\\LDPlayer\\LDPlayer9"},
      {"\"C:\\LDPlayer\\LDPlayer9\\dnplayer.EXE\"", "C:\\LDPlayer\\LDPlayer9"},
      {"C:\\LDPlayer\\LDPlayer9\\", "C:\\LDPlayer\\LDPlayer9\\"},
      {"%ProgramFiles%\\LDPlayer", "%ProgramFiles%\\LDPlayer"},
      {"\"\"", std::nullopt},
      {"", std::nullopt},
      {",C:\\x", std::nullopt},
      {"D:\\Games\\uninst.exe", "D:\\Games"},
  };
  for (const auto& [value, folder] : cases) {
    EXPECT_EQ(_uninstall_folder(value), folder) << value;
  }
  // An InstallLocation with a trailing separator and the parent of a DisplayIcon are
  // one candidate.
  EXPECT_EQ(_candidate_key(*_uninstall_folder("C:\\LDPlayer\\LDPlayer9\\")),
            _candidate_key(*_uninstall_folder("C:\\LDPlayer\\LDPlayer9\\dnplayer.exe,0")));
  EXPECT_EQ(_candidate_key("C:/LDPlayer/LDPlayer9"), _candidate_key("c:\\ldplayer\\LDPLAYER9\\"));
  EXPECT_NE(_candidate_key("C:/LDPlayer/LDPlayer9"), _candidate_key("C:/LDPlayer/LDPlayer"));
}

}  // namespace
}  // namespace zuv
