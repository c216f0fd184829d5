// A global Tcl variable owned by C++: the text variable of entries, check buttons
// and labels.
//
// Write traces run synchronously inside every write, from Tcl (a widget) or from
// set(), including a write of the value it already holds.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gui/tcl_obj.hpp"

namespace zuv {

class TkApp;

class TkVariable {
 public:
  using TraceId = int;

  // Creates the variable with a fresh name, holding `initial`.
  explicit TkVariable(TkApp& app, const TclObj& initial = TclObj());
  // Removes its traces and unsets the variable. A variable must not outlive its app.
  ~TkVariable();
  TkVariable(const TkVariable&) = delete;
  TkVariable& operator=(const TkVariable&) = delete;
  TkVariable(TkVariable&&) noexcept;
  TkVariable& operator=(TkVariable&&) noexcept;

  const std::string& name() const noexcept;

  // Writes the value (the traces run before this returns). Raises TclError when a
  // Tcl trace refuses the write.
  void set(const TclObj& value);
  // The value; the empty text while the variable is unset.
  TclObj get() const;
  std::string text() const { return get().str(); }
  // Writes `text` unless the variable already holds exactly it: every write runs the
  // traces, and each widget that shows the variable lays out and draws it again.
  void set_text(const std::string& text) {
    if (this->text() != text) set(TclObj(text));
  }

  // Runs `callback` after every write. An exception it raises becomes a background
  // error; the write itself stands.
  TraceId trace_write(std::function<void()> callback);
  void remove_trace(TraceId id) noexcept;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zuv
