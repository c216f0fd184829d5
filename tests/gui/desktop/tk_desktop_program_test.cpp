// The desktop program as a user runs it: it opens on its own display against a
// simulated LDPlayer with two instances, settles once the LDPlayer list is shown,
// and a termination request closes it cleanly. One desktop per data folder, and a
// termination request also ends a start that failed.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "android/adb_client.hpp"
#include "core/json.hpp"
#include "gui/dialogs.hpp"
#include "gui/xvfb.hpp"
#include "platform/file_lock.hpp"
#include "platform/process.hpp"
#include "screen_windows.hpp"
#include "settings/settings_record.hpp"
#include "sim_host.hpp"
#include "sim_install.hpp"
#include "sim_state.hpp"
#include "support/test_env.hpp"

namespace zuv::testing {
namespace {

namespace fs = std::filesystem;

// Every file (not folder) below `folder`, relative.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).string());
  }
  return files;
}

// The ids of the processes whose parent is `pid` (from /proc).
std::vector<int> children_of(int pid) {
  std::vector<int> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == pid) children.push_back(std::stoi(entry.path().filename().string()));
  }
  return children;
}

bool process_exists(int pid) {
  return fs::exists(fs::path("/proc") / std::to_string(pid));
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder with the simulated LDPlayer (two instances) and the environment that
// makes the desktop use it, its own data folder and temporary folder, on its own
// display.
class DesktopWorld {
 public:
  DesktopWorld()
      : root_(tmp_.path()),
        install_(make_install(root_)),
        env_{
            {"DISPLAY", display_.display()},
            {"LOCALAPPDATA", (root_ / "data").string()},
            {"TMPDIR", (root_ / "tmp").string()},
            {"ZUV_LDCONSOLE", install_.console().string()},
            {"ZUV_ADB", install_.adb().string()},
            {"ZUV_LDPLAYER_HOME", install_.ld_folder.string()},
            {"SystemRoot", install_.system_root.string()},
        } {}

  const fs::path& root() const { return root_; }
  fs::path data_folder() const { return root_ / "data" / "ZuvBot"; }

 private:
  static sim::SimInstall make_install(const fs::path& root) {
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "data");
    return sim::install_sim_ldplayer(
        root / "sim", {SIM_CONSOLE, SIM_POWERSHELL, SIM_DEVICE, sim::find_on_path("adb")}, 2, true);
  }

  TempDir tmp_;
  fs::path root_;

 protected:
  sim::SimInstall install_;

 private:
  Xvfb display_;
  ScopedEnv env_[7];
};

// The same with a stream bound to LDPlayer 1, one enabled castle for it, and a private
// adb server, so that Start all runs a real worker on the stand-in modules: its
// login's Android session starts LDPlayer 1 and stays in it until Stop, and the
// session then stops LDPlayer 1 again.
class WorkingDesktopWorld : public DesktopWorld {
 public:
  WorkingDesktopWorld() {
    const fs::path folder = data_folder();
    fs::create_directories(folder);
    std::ofstream(folder / "vezer31-settings.json") << json_dumps(
        Json{{"schema_version", 35},
             {"global", Settings().to_dict()},
             {"overrides", Json::object()},
             {"last_selected_index", 0},
             {"streams",
              {{"next_index", 1}, {"bindings", {{"0", 1}}}, {"names", {{"0", "Alpha"}}}}}},
        {2});
    std::ofstream(folder / "gmail-castle-accounts.json")
        << R"j({"version": 2, "emulators": {"0": [{"email": "a@x.com", "castles": ["A1"]}]}})j";
    std::ofstream(script_path())
        << R"j({"record": "calls.jsonl", "bootstrap": {"android_session_seconds": 600}})j";
    // The server's own log goes beside the folders under watch.
    fs::create_directories(root() / "adb-tmp");
    const ScopedEnv elsewhere("TMPDIR", (root() / "adb-tmp").string());
    std::string output;
    server_started_ = sim::start_adb_server(install_, &output) == 0;
    EXPECT_TRUE(server_started_) << output;
  }
  ~WorkingDesktopWorld() {
    std::string output;
    (void)sim::run_program({install_.console().string(), "quitall"}, &output);
    if (server_started_) (void)sim::run_program({install_.adb().string(), "kill-server"}, &output);
  }

  sim::LdFolder ld() const { return sim::LdFolder(install_.ld_folder); }
  // Whether the worker's login is in its Android session (the stand-in has recorded it).
  bool in_android_session() const {
    // Whole lines only: the stand-in may be writing one right now.
    for (const std::string& line : sim::read_whole_lines(root() / "calls.jsonl"))
      if (line.find("\"bootstrap.android_session\"") != std::string::npos) return true;
    return false;
  }

 private:
  fs::path script_path() const { return root() / "script.json"; }

  ScopedEnv adb_port_{"ANDROID_ADB_SERVER_PORT", std::to_string(sim::free_loopback_port())};
  ScopedEnv script_{"ZUV_SIM_MODULES_SCRIPT", script_path().string()};
  bool server_started_ = false;
};

// Another program's hold of the ADB server (a recovery, another tool): the exclusive
// lease on the operations file, from its taking until destroyed.
class HeldLease {
 public:
  HeldLease() : file_(*ADBClient::_server_path("operations")) {}
  // Takes the lease once nothing holds it; false when that did not come in 30 s.
  bool take() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!file_.lock_if_free(false)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  void release() { file_.unlock(); }

 private:
  platform::LockFile file_;
};

// A desktop program run, with what it printed.
struct Desktop {
  explicit Desktop(const std::vector<std::string>& args) : process(args) {}
  platform::ChildProcess process;
  std::string out;
  std::string err;

  // Pumps until `done` holds or the program has ended; false when it ended first
  // (or a minute passed, which only a hung program takes).
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (process.poll_exit() || std::chrono::steady_clock::now() > deadline) return false;
      process.pump(0.1, out, err);
    }
    return true;
  }
  // The exit status once the program has ended (none after `bound`, which only a
  // hung program takes).
  std::optional<int> wait_for_exit(std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!(status = process.poll_exit()) && std::chrono::steady_clock::now() < deadline) {
      process.pump(0.1, out, err);
    }
    return status;
  }
  std::string said() const { return "stdout: " + out + "\nstderr: " + err; }
};

// Starts the desktop with a ready file (through `launcher`, when given, such as
// nohup) and waits until it has settled.
std::unique_ptr<Desktop> settled_desktop(const fs::path& ready, const std::string& launcher = "") {
  std::vector<std::string> args{FEROLIN_PROGRAM, "--ready-file", ready.string()};
  if (!launcher.empty()) args.insert(args.begin(), launcher);
  auto desktop = std::make_unique<Desktop>(args);
  EXPECT_TRUE(desktop->pump_until([&] { return fs::exists(ready); })) << desktop->said();
  return desktop;
}

// Starts the desktop with Start all and waits until the worker's login is in its
// Android session with LDPlayer 1 running; none (the failure told) when the desktop
// ended first or the instance does not run.
std::unique_ptr<Desktop> desktop_in_android_session(const WorkingDesktopWorld& world) {
  const fs::path ready = world.root() / "ready";
  auto desktop = std::make_unique<Desktop>(
      std::vector<std::string>{FEROLIN_PROGRAM, "--start-all", "--ready-file", ready.string()});
  if (!desktop->pump_until([&] { return world.in_android_session(); })) {
    ADD_FAILURE() << desktop->said() << read_all(world.root() / "calls.jsonl");
    return nullptr;
  }
  if (!world.ld().running_pid(1).has_value()) {
    ADD_FAILURE() << "LDPlayer 1 does not run";
    return nullptr;
  }
  return desktop;
}

// Every file below `folder` with its size and modification time.
std::vector<std::string> file_states(const fs::path& folder) {
  std::vector<std::string> states;
  for (const std::string& file : files_below(folder)) {
    states.push_back(file + " " + std::to_string(fs::file_size(folder / file)) + " " +
                     std::to_string(fs::last_write_time(folder / file).time_since_epoch().count()));
  }
  std::sort(states.begin(), states.end());
  return states;
}

// Whether the process `pid` ignores `signal_number` (its SigIgn mask in /proc): the
// kernel then drops that signal before the program could see it.
bool ignores(int pid, int signal_number) {
  std::ifstream status(fs::path("/proc") / std::to_string(pid) / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigIgn:")) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return ((mask >> (signal_number - 1)) & 1ULL) != 0;
    }
  }
  return false;
}

// SIGTERM from a service manager, Ctrl+C at its terminal and the terminal closing
// all close it as Close does; started under nohup, the terminal closing leaves it
// open, and SIGTERM still closes it.
TEST(DesktopProgram, SettlesOnTwoInstancesAndATerminationSignalClosesItLeavingNothingBehind) {
  const struct {
    int signal_number;
    bool under_nohup;
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGHUP, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.under_nohup ? " under nohup" : ""));
    const DesktopWorld world;
    const fs::path ready = world.root() / "ready";
    const std::unique_ptr<Desktop> desktop =
        settled_desktop(ready, c.under_nohup ? sim::find_on_path("nohup").string() : "");
    ASSERT_TRUE(fs::exists(ready));
    // X,Y,WIDTH,HEIGHT of the settled window, and its status line.
    const std::string settled = read_all(ready);
    const std::string area = settled.substr(0, settled.find('\n'));
    EXPECT_EQ(std::count(area.begin(), area.end(), ','), 3) << settled;
    EXPECT_EQ(settled.substr(area.size()), "\nEmulators detected: 2\n");
    const std::vector<int> children = children_of(desktop->process.pid());

    const int pid = desktop->process.pid();
    EXPECT_EQ(ignores(pid, c.signal_number), c.under_nohup);
    ASSERT_EQ(::kill(pid, c.signal_number), 0);
    if (c.under_nohup) {
      // Dropped: it runs on and a service manager's request still closes it.
      EXPECT_EQ(desktop->process.poll_exit(), std::nullopt) << desktop->said();
      ASSERT_EQ(::kill(pid, SIGTERM), 0);
    }
    ASSERT_EQ(desktop->wait_for_exit(), 0) << desktop->said();
    for (const int child : children)
      EXPECT_FALSE(process_exists(child)) << child;
    EXPECT_EQ(files_below(world.root() / "tmp"), std::vector<std::string>());
    EXPECT_EQ(desktop->err.find("zuv.gui"), std::string::npos) << desktop->err;
  }
}

// A termination request while the stop of an instance the worker started waits for
// the ADB lease: the desktop waits for that stop up to its 20 s grace. With the lease
// free 12 s after the signal the instance is stopped and the desktop ends cleanly;
// held past the grace, the close comes at the grace's end and names the instance it
// leaves running.
TEST(DesktopProgram, ATerminationSignalWaitsForTheInstanceStopUpToItsGrace) {
  const struct {
    int signal_number;
    bool lease_past_the_grace;
  } cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}};
  const std::string left_running =
      "Ferolin closed leaving LDPlayer 1 running: its stop did not finish.";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) +
                 (c.lease_past_the_grace ? ", lease held past the grace" : ", lease held 12 s"));
    const WorkingDesktopWorld world;
    const std::unique_ptr<Desktop> desktop = desktop_in_android_session(world);
    ASSERT_TRUE(desktop);
    HeldLease lease;
    ASSERT_TRUE(lease.take());

    ASSERT_EQ(::kill(desktop->process.pid(), c.signal_number), 0);
    const auto signalled = std::chrono::steady_clock::now();
    // Past the 8 s that cut the stop before: the desktop still waits for it.
    ASSERT_TRUE(desktop->pump_until([&] {
      return std::chrono::steady_clock::now() - signalled > std::chrono::seconds(12);
    })) << desktop->said();
    if (!c.lease_past_the_grace) lease.release();
    ASSERT_EQ(desktop->wait_for_exit(std::chrono::seconds(60)), 0) << desktop->said();
    if (c.lease_past_the_grace) {
      EXPECT_TRUE(world.ld().running_pid(1).has_value());
      EXPECT_NE(desktop->err.find(left_running + "\n"), std::string::npos) << desktop->said();
    } else {
      EXPECT_EQ(world.ld().running_pid(1), std::nullopt);
      // A stop that finished leaves nothing to name.
      EXPECT_EQ(desktop->err.find("LDPlayer"), std::string::npos) << desktop->said();
    }
    EXPECT_EQ(desktop->err.find("zuv.gui"), std::string::npos) << desktop->err;
  }
}

// The user's close through the window manager while the instance stop waits for the
// ADB lease: at 8 s the close question asks whether to close anyway. Once the lease
// is free the stop ends, and with it the worker: the question goes by itself and the
// desktop ends, though no one answered, with LDPlayer 1 stopped and nothing named as
// left running.
TEST(DesktopProgram, TheCloseQuestionGoesByItselfOnceTheInstanceStopHasEndedTheWorkers) {
  const WorkingDesktopWorld world;
  const std::unique_ptr<Desktop> desktop = desktop_in_android_session(world);
  ASSERT_TRUE(desktop);
  HeldLease lease;
  ASSERT_TRUE(lease.take());
  ScreenWindows screen;
  std::optional<unsigned long> main_window;
  ASSERT_TRUE(desktop->pump_until([&] {
    return (main_window = screen.shown("Ferolin")).has_value();
  })) << desktop->said();

  screen.ask_to_close(*main_window);
  const std::string question_class(TkDialogs::kLiveQuestionClass);
  ASSERT_TRUE(desktop->pump_until([&] { return screen.shown(question_class).has_value(); }))
      << desktop->said();
  EXPECT_TRUE(world.ld().running_pid(1).has_value());
  lease.release();
  ASSERT_TRUE(desktop->pump_until([&] { return !screen.shown(question_class).has_value(); }))
      << desktop->said();
  ASSERT_EQ(desktop->wait_for_exit(std::chrono::seconds(60)), 0) << desktop->said();
  EXPECT_EQ(world.ld().running_pid(1), std::nullopt);
  EXPECT_EQ(desktop->err.find("LDPlayer"), std::string::npos) << desktop->said();
  EXPECT_EQ(desktop->err.find("zuv.gui"), std::string::npos) << desktop->err;
}

// A second desktop on the same data folder says so and ends having written nothing;
// the lock of a killed desktop never blocks the next start.
TEST(DesktopProgram, ASecondDesktopOnOneFolderRefusesAndAKilledOneBlocksNothing) {
  const DesktopWorld world;
  const std::unique_ptr<Desktop> first = settled_desktop(world.root() / "ready-1");
  ASSERT_TRUE(fs::exists(world.root() / "ready-1"));
  const std::vector<std::string> before = file_states(world.data_folder());
  ASSERT_NE(before, std::vector<std::string>());

  const std::string refusal =
      "Ferolin is already running for the folder " + world.data_folder().string() + ".\n";
  Desktop second({FEROLIN_PROGRAM, "--ready-file", (world.root() / "ready-2").string()});
  // The same text is in its start-up box, which stays open meanwhile (and keeps the
  // display, which ends with its last client).
  ASSERT_TRUE(second.pump_until([&] { return second.err.find(refusal) != std::string::npos; }))
      << second.said();
  EXPECT_EQ(file_states(world.data_folder()), before);
  EXPECT_EQ(first->process.poll_exit(), std::nullopt);

  const std::vector<int> children = children_of(first->process.pid());
  first->process.kill();
  ASSERT_EQ(first->wait_for_exit(), -SIGKILL);
  for (const int child : children)
    ::kill(child, SIGKILL);
  const std::unique_ptr<Desktop> third = settled_desktop(world.root() / "ready-3");
  ASSERT_TRUE(fs::exists(world.root() / "ready-3"));
  third->process.terminate();
  EXPECT_EQ(third->wait_for_exit(), 0) << third->said();

  // A termination request dismisses the box; the refusal ends with a failure.
  second.process.terminate();
  const std::optional<int> refused = second.wait_for_exit();
  ASSERT_TRUE(refused.has_value()) << second.said();
  EXPECT_EQ(*refused, 1);
  EXPECT_TRUE(second.err.starts_with(refusal)) << second.err;
  EXPECT_EQ(second.err.find(refusal, 1), std::string::npos) << second.err;
  EXPECT_FALSE(fs::exists(world.root() / "ready-2"));
}

// The start-up box over a settings file that cannot be read, and over a lock file
// that is a link (whose target is never created): a termination request dismisses
// it, and the program ends with a failure status.
TEST(DesktopProgram, ATerminationRequestDismissesTheStartUpBoxAndEndsWithAFailure) {
  const struct {
    const char* name;
    std::function<void(const fs::path& folder)> prepare;
    std::function<std::string(const fs::path& folder)> said;
  } cases[] = {
      {"settings not JSON",
       [](const fs::path& folder) {
         std::ofstream(folder / "vezer31-settings.json") << "{not json";
       },
       [](const fs::path&) {
         return std::string("Could not open settings or LDPlayer:\nCannot read settings file ");
       }},
      {"lock file a link",
       [](const fs::path& folder) {
         fs::create_symlink(folder / "elsewhere", folder / "ferolin.lock");
       },
       [](const fs::path& folder) {
         return "Could not lock the folder " + folder.string() + ": " +
                (folder / "ferolin.lock").string() + " is a link.\n";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DesktopWorld world;
    const fs::path folder = world.data_folder();
    fs::create_directories(folder);
    c.prepare(folder);
    Desktop desktop({FEROLIN_PROGRAM});
    ASSERT_TRUE(desktop.pump_until([&] {
      return desktop.err.find(c.said(folder)) != std::string::npos;
    })) << desktop.said();
    desktop.process.terminate();
    const std::optional<int> status = desktop.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << desktop.said();
    EXPECT_EQ(*status, 1) << desktop.said();
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
  }
}

}  // namespace
}  // namespace zuv::testing
