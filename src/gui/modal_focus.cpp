#include "gui/modal_focus.hpp"

#include <tcl.h>
#include <tk.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/tk_app.hpp"

namespace zuv {

namespace {

bool within(const std::string& path, const std::string& window) {
  return window == "." || path == window || path.starts_with(window + ".");
}

// Sends the focus back into the window holding the grab if Tk names no focus or one
// outside it.
void keep_with_grab(TkApp& app) {
  if (!app.root_exists()) return;
  const std::vector<TclObj> grabs = app.call({"grab", "current"}).elements();
  if (grabs.empty()) return;
  const std::string holder = grabs.front().str();
  if (!app.call({"winfo", "viewable", holder}).to_bool()) return;
  const std::string now = app.call({"focus"}).str();
  if (!now.empty() && within(now, holder)) return;
  app.call({"focus", "-force", app.call({"focus", "-lastfor", holder})});
}

}  // namespace

struct ModalFocus::Watch {
  TkApp* app;
  // Whether X's input focus is on a window of this application, a toplevel's
  // wrapper included, as the last focus event said: a focus gone to another
  // program is not ours to take back.
  bool here = false;
  std::optional<TkApp::TimerId> pending;  // the check after the focus arrived

  // Tk's generic event handler: every X event, before Tk's own handling (which
  // drops a focus arriving outside the grab).
  static int on_event(ClientData data, XEvent* event) {
    auto* self = static_cast<Watch*>(data);
    if (event->type != FocusIn && event->type != FocusOut) return 0;
    // The focus passing through or within a window neither arrives nor leaves.
    const int detail = event->xfocus.detail;
    if (detail == NotifyVirtual || detail == NotifyNonlinearVirtual || detail == NotifyInferior ||
        detail == NotifyPointerRoot)
      return 0;
    if (Tk_IdToWindow(event->xfocus.display, event->xfocus.window) == nullptr) return 0;
    self->here = event->type == FocusIn;
    if (!self->here || self->pending) return 0;
    // Checked once Tk has handled the event and those queued with it.
    self->pending = self->app->after_idle([self] {
      self->pending.reset();
      if (self->here) keep_with_grab(*self->app);
    });
    return 0;
  }
};

ModalFocus::ModalFocus(TkApp& app) : watch_(std::make_unique<Watch>(Watch{&app})) {
  Tk_CreateGenericHandler(&Watch::on_event, watch_.get());
}

ModalFocus::~ModalFocus() {
  Tk_DeleteGenericHandler(&Watch::on_event, watch_.get());
  if (watch_->pending) watch_->app->after_cancel(*watch_->pending);
}

}  // namespace zuv
