#include "gui/tk_fixture.hpp"

#include <chrono>
#include <memory>

#include "gui/dialogs.hpp"
#include "gui/focus_view.hpp"
#include "gui/xvfb.hpp"
#include "support/test_env.hpp"

// Tk, Xlib and fontconfig keep allocations for the life of the process (the display
// connection, font caches, Tk's per-thread tables); only those are not leaks here.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libfontconfig.so\n";
}

namespace zuv::testing {

namespace {

// The process's X server, started before the first test and ended after the last.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<Xvfb>();
    display_ = std::make_unique<ScopedEnv>("DISPLAY", server_->display());
  }
  void TearDown() override {
    display_.reset();
    server_.reset();
  }

 private:
  std::unique_ptr<Xvfb> server_;
  std::unique_ptr<ScopedEnv> display_;
};

[[maybe_unused]] ::testing::Environment* const kXvfb =
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

void TkTest::SetUp() {
  app_ = std::make_unique<TkApp>("ferolin-test");
  app_->set_background_error_handler(
      [this](const std::string& message) { background_errors.push_back(message); });
}

void TkTest::TearDown() {
  app_.reset();
}

bool TkTest::pump_until(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  // A short timer keeps the blocking wait from outliving the deadline.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    const TkApp::TimerId wake = app_->after(10, [] {});
    app_->do_one_event(true);
    app_->after_cancel(wake);
  }
  return done();
}

void TkTest::pump_for(double seconds) {
  pump_until([] { return false; }, seconds);
}

void TkTest::show_and_focus(const Widget& window) {
  app_->call({"wm", "deiconify", window.winfo("toplevel")});
  app_->update();
  app_->call({"focus", "-force", window.path()});
  // Tk names the focus only once X has moved it, which a loaded machine delays past
  // one update; a late FocusIn or FocusOut would then land in the middle of the test.
  (void)pump_until(
      [&] {
        app_->update();
        return app_->call({"focus"}).str() == window.path();
      },
      10.0);
}

void TkTest::show_a_real_box(const Widget& parent, const std::string& title) {
  const std::string before = app_->call({"focus"}).str();
  const auto is_box = [](const std::string& path) {
    return path.find("__tk__messagebox") != std::string::npos;
  };
  std::function<void()> answer = [&] {
    const std::string focus = app_->call({"focus"}).str();
    if (is_box(focus)) {
      app_->call({focus, "invoke"});
      return;
    }
    app_->after(5, answer);
  };
  app_->after_idle(answer);
  TkDialogs real;
  real.show_message(parent, MessageIcon::info, title, "Noted");
  // The box is gone, but X tells Tk where the focus went only later, and a loaded
  // machine makes that later still.
  (void)pump_until(
      [&] {
        app_->update();
        for (const TclObj& child : app_->call({"winfo", "children", parent.path()}).elements())
          if (is_box(child.str())) return false;
        const std::string now = app_->call({"focus"}).str();
        return before.empty() || !app_->call({"winfo", "exists", before}).to_bool() ? !is_box(now)
                                                                                    : now == before;
      },
      10.0);
}

std::optional<Widget> TkTest::wheel_into_view(const Widget& list,
                                              const std::function<std::optional<Widget>()>& find,
                                              bool down) {
  const auto view = [&] { return list.call("yview").str(); };
  // Where the widget's window item stands in the list, against the view's top.
  const auto above_view = [&](const Widget& widget) {
    Widget item = widget;
    while (item.winfo("parent").str() != list.path()) {
      const std::string parent = item.winfo("parent").str();
      if (parent.empty()) return false;
      item = Widget(*app_, parent);
    }
    for (const TclObj& id : list.call("find", {"all"}).elements()) {
      if (list.call("type", {id}).str() != "window") continue;
      if (list.call("itemcget", {id, "-window"}).str() != item.path()) continue;
      return list.call("coords", {id}).elements().at(1).to_double() <
             list.call("canvasy", {0}).to_double();
    }
    return false;
  };
  for (;;) {
    app_->update();
    const std::optional<Widget> widget = find();
    bool step_down = down;
    if (widget && widget->exists()) {
      if (widget->winfo("viewable").to_bool() && whole_in_view(*widget)) return widget;
      step_down = !above_view(*widget);
    }
    const std::string before = view();
    app_->call(
        {"event", "generate", list.path(), "<MouseWheel>", "-delta", step_down ? -120 : 120});
    app_->update();
    if (view() == before) return std::nullopt;
  }
}

std::filesystem::path TkTest::screenshot(const Widget& window, std::string_view name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string file =
      std::string(test->test_suite_name()) + "." + test->name() + "-" + std::string(name) + ".png";
  for (char& c : file) {
    if (c == '/') c = '_';
  }
  const std::filesystem::path folder = std::filesystem::path(ZUV_BINARY_DIR) / "gui-screenshots";
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / file;
  // Nothing else is drawn over it: without a window manager every toplevel opens
  // at the same corner.
  app_->call({"raise", window.winfo("toplevel")});
  app_->update();
  // Img's "window" format reads the drawn window back from the X server.
  app_->call({"package", "require", "img::window"});
  const TclObj image =
      app_->call({"image", "create", "photo", "-format", "window", "-data", window.path()});
  try {
    app_->call({image, "write", path.string(), "-format", "png"});
  } catch (...) {
    app_->call({"image", "delete", image});
    throw;
  }
  app_->call({"image", "delete", image});
  return path;
}

}  // namespace zuv::testing
