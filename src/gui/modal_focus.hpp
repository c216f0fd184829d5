// Keeping the keys with a modal dialog.
//
// A dialog that holds the grab refuses a click on a window behind it, but a window
// manager still makes that window active and gives it the X focus. Tk then ignores
// the focus (the window is outside the grab) and names no focus window at all, so
// Escape and Return go nowhere; a focus forced to a window behind takes the keys
// there. While a ModalFocus lives, each time the X focus arrives at a window of this
// application, the focus goes back to where it last was in the window holding the
// grab, as a modal dialog takes it back. A focus gone to another program stays
// there; without a grab, or with the grab's window hidden (a dialog on its way
// out), nothing is moved.
//
// Make one on the stack around the nested wait of a modal dialog, once it holds the
// grab (or around a call of Tk's own dialogs, which take the grab themselves), and
// release the grab before the dialog gives the focus back to its parent. Nests. Tk
// thread only; a refusal of Tk while the focus is moved back becomes a Tk background
// error.
#pragma once

#include <memory>

namespace zuv {

class TkApp;

class ModalFocus {
 public:
  explicit ModalFocus(TkApp& app);
  ~ModalFocus();
  ModalFocus(const ModalFocus&) = delete;
  ModalFocus& operator=(const ModalFocus&) = delete;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace zuv
