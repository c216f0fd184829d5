// The desktop program: the main window over the settings store and the controller,
// until the user (or a termination request) closes it. One desktop per data folder.
//
//   ferolin [--start-all] [--ready-file PATH]
//
// --start-all: once the window has settled, every stream starts as "Start all"
// starts it: for a machine that runs its streams unattended from its start-up.
// --ready-file: once the window has settled (the first LDPlayer list answer is
// shown, and the streams started with --start-all), PATH receives two lines: the
// window's area on the screen as "X,Y,WIDTH,HEIGHT", and the status line's text.
// For start-up scripts and tests.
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
#include "gui/desktop.hpp"
#include "gui/dialogs.hpp"
#include "platform/file_lock.hpp"
#include "platform/folders.hpp"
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
  bool start_all = false;
  std::optional<std::filesystem::path> ready_file;
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--ready-file" && i + 1 < argc) {
      arguments.ready_file = std::filesystem::absolute(argv[++i]);
    } else if (word == "--start-all") {
      arguments.start_all = true;
    } else {
      std::cerr << "usage: ferolin [--start-all] [--ready-file PATH]\n";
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
  // Held until the process ends: two desktops on one folder would overwrite each
  // other's saves. Taken before anything in the folder is read.
  const std::optional<DesktopFolderLock> folder_lock =
      lock_desktop_folder(*app, dialogs, platform::user_data_dir, try_desktop_lock, &terminations);
  if (!folder_lock) return 1;
  const std::shared_ptr<MultiEmulatorController> controller =
      open_desktop_controller(*app, dialogs, open_stream_controller, &terminations);
  if (!controller) return 1;

  Desktop desktop = install_desktop(*app, dialogs, controller);
  const std::unique_ptr<Vezer31Window>& window = desktop.window;
  folder_lock->note_in(*window);
  window->set_on_settled([&window, &desktop, &arguments] {
    if (arguments->start_all) desktop.streams->_start_all();
    if (arguments->ready_file) write_ready_file(*window, *arguments->ready_file);
  });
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
  desktop.destroy();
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
