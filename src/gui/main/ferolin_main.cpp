// The desktop program: the main window over the settings store and the controller,
// until the user (or a termination request) closes it.
//
//   ferolin [--ready-file PATH]
//
// --ready-file: once the window has settled (the first LDPlayer list answer is
// shown), PATH receives two lines: the window's area on the screen as
// "X,Y,WIDTH,HEIGHT", and the status line's text. For start-up scripts and tests.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/atomic_write.hpp"
#include "gui/account_window.hpp"
#include "gui/castle_creation_window.hpp"
#include "gui/construction_panel.hpp"
#include "gui/desktop.hpp"
#include "gui/dialogs.hpp"
#include "gui/main_window.hpp"
#include "gui/march_panels.hpp"
#include "gui/module_panels.hpp"
#include "gui/profile_editor.hpp"
#include "gui/streams_window.hpp"
#include "gui/task_panels.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tree_editors.hpp"
#include "gui/work_settings_window.hpp"
#include "platform/termination.hpp"
#include "workers/controller.hpp"

// Tk, Xlib and fontconfig keep allocations for the life of the process (the display
// connection, font caches, Tk's per-thread tables); only those are not leaks here.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libfontconfig.so\nleak:libX11.so\nleak:libtk8.6.so\nleak:libtcl8.6.so\n";
}

namespace zuv {
namespace {

struct Arguments {
  std::optional<std::filesystem::path> ready_file;
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--ready-file" && i + 1 < argc) {
      arguments.ready_file = std::filesystem::absolute(argv[++i]);
    } else {
      std::cerr << "usage: ferolin [--ready-file PATH]\n";
      return std::nullopt;
    }
  }
  return arguments;
}

void write_ready_file(Vezer31Window& window, const std::filesystem::path& path) {
  window.app.update();
  const auto number = [&](const char* what) { return window.root.winfo(what).str(); };
  atomic_write(path, number("rootx") + "," + number("rooty") + "," + number("width") + "," +
                         number("height") + "\n" + window.status_var.text() + "\n");
}

int run(int argc, char** argv) {
  const std::optional<Arguments> arguments = parse(argc, argv);
  if (!arguments) return 2;
  platform::TerminationRequests terminations;

  std::unique_ptr<TkApp> app;
  try {
    app = std::make_unique<TkApp>("ferolin");
  } catch (const std::exception& e) {
    std::cerr << "Ferolin cannot open its window: " << e.what() << std::endl;
    return 1;
  }
  TkDialogs dialogs;
  const std::shared_ptr<MultiEmulatorController> controller =
      open_desktop_controller(*app, dialogs, open_stream_controller);
  if (!controller) return 1;

  // The profile editor's actions are in place before the window is built: its
  // layout step binds the dirty tracking and loads Global settings.
  MainWindowHooks hooks;
  install_profile_editor(hooks);
  // The task workspace: the navigation switches, the task views with their panels,
  // the College / Research and Lord Skills editors, and the Action order.
  TaskWorkspaceNeighbours panels;
  install_march_panels(panels);
  install_small_task_panels(panels, make_construction_panel);
  install_module_panels(panels);
  install_tree_editors(hooks, panels);
  install_task_workspace(hooks, std::move(panels));
  // The Work settings window behind the toolbar's "Work Settings".
  install_work_settings_window(hooks);
  // Its Auto RSS editor, and the Create Castles window behind the toolbar.
  install_castle_creation_windows(hooks);
  auto window = std::make_unique<Vezer31Window>(
      *app, MainWindowServices{controller, &dialogs, nullptr, std::move(hooks)});
  // The Streams window, the LDPlayer list refresh and the run controls; installed
  // before the first refresh, which the window runs 40 ms after construction.
  // The Gmail & Castles window opens from the toolbar and the Streams window.
  StreamsWindowNeighbours neighbours;
  install_account_window(neighbours);
  auto streams = std::make_unique<StreamsWindow>(*window, std::move(neighbours));
  streams->install();
  if (arguments->ready_file) {
    window->on_settled = [&window, path = *arguments->ready_file] {
      write_ready_file(*window, path);
    };
  }
  {
    const TerminationWatch watch(*window, terminations);
    app->mainloop();
  }

  if (desktop_end(*window, 5.0) == DesktopEnd::abrupt) {
    // Threads still run inside host commands or the capture module: destructors
    // would pull the objects they use away under them. The logs go out first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  streams.reset();
  window.reset();
  return 0;
}

}  // namespace
}  // namespace zuv

int main(int argc, char** argv) {
  try {
    return zuv::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "Ferolin: " << e.what() << std::endl;
    return 1;
  }
}
