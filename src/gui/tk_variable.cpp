/*
 * Ties a C++ object to a uniquely named global Tcl variable. Tcl holds a raw pointer to the
 * heap-allocated State, so moving a TkVariable only hands over the State and leaves the registered
 * trace valid. One Tcl trace serves all the C++ callbacks: on_write() passes each write on to
 * them, in the order they were added.
 */
#include "gui/tk_variable.hpp"

#include <tcl.h>

#include <map>
#include <utility>
#include <vector>

#include "gui/tk_app.hpp"

namespace zuv {

struct TkVariable::State {
  TkApp* app = nullptr;
  std::string name;
  TraceId next_trace = 0;
  // Shared pointers keep a callback alive while it runs, even if it removes its own trace.
  std::map<TraceId, std::shared_ptr<std::function<void()>>> traces;

  static char* on_write(ClientData data, Tcl_Interp*, const char*, const char*, int flags) {
    auto* state = static_cast<State*>(data);
    if ((flags & TCL_TRACE_WRITES) == 0) return nullptr;
    // A copy: a callback may add or remove traces.
    std::vector<std::shared_ptr<std::function<void()>>> callbacks;
    // A callback removed by an earlier one still runs for this write; one added now waits for the
    // next write.
    for (const auto& [id, callback] : state->traces)
      callbacks.push_back(callback);
    for (const auto& callback : callbacks) {
      // No exception may unwind through Tcl's C frames, so each is caught here and the remaining
      // callbacks still run.
      try {
        (*callback)();
      } catch (const std::exception& e) {
        state->app->report_background_error(e.what());
      } catch (...) {
        state->app->report_background_error("unknown C++ exception in a variable trace");
      }
    }
    // Null tells Tcl that the write is accepted.
    return nullptr;
  }
};

namespace {

std::string fresh_name() {
  static thread_local unsigned long long counter = 0;
  return "zuv_var" + std::to_string(++counter);
}

}  // namespace

TkVariable::TkVariable(TkApp& app, const TclObj& initial) : state_(std::make_unique<State>()) {
  state_->app = &app;
  state_->name = fresh_name();
  set(initial);
  Tcl_TraceVar2(app.interp(), state_->name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES,
                State::on_write, state_.get());
}

TkVariable::~TkVariable() {
  // A moved-from variable has no state and nothing to release.
  if (!state_) return;
  Tcl_Interp* interp = state_->app->interp();
  // Tcl finds the trace by its flags, procedure and client data, so these must equal the ones
  // given to Tcl_TraceVar2.
  Tcl_UntraceVar2(interp, state_->name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES,
                  State::on_write, state_.get());
  Tcl_UnsetVar2(interp, state_->name.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

TkVariable::TkVariable(TkVariable&&) noexcept = default;

TkVariable& TkVariable::operator=(TkVariable&& other) noexcept {
  if (this != &other) {
    // The temporary takes the old state, and its destructor untraces and unsets the old variable.
    // Moving straight into state_ would free a State that Tcl still points to.
    TkVariable gone(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

const std::string& TkVariable::name() const noexcept {
  return state_->name;
}

void TkVariable::set(const TclObj& value) {
  Tcl_Interp* interp = state_->app->interp();
  if (Tcl_SetVar2Ex(interp, state_->name.c_str(), nullptr, value.get(),
                    TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
    const std::string message = TclObj::from_raw(Tcl_GetObjResult(interp)).str();
    Tcl_ResetResult(interp);
    throw TclError(message);
  }
}

TclObj TkVariable::get() const {
  Tcl_Obj* value =
      Tcl_GetVar2Ex(state_->app->interp(), state_->name.c_str(), nullptr, TCL_GLOBAL_ONLY);
  return TclObj::from_raw(value);
}

TkVariable::TraceId TkVariable::trace_write(std::function<void()> callback) {
  // Ids start at 1 and are not reused after a removal.
  const TraceId id = ++state_->next_trace;
  state_->traces.emplace(id, std::make_shared<std::function<void()>>(std::move(callback)));
  return id;
}

void TkVariable::remove_trace(TraceId id) noexcept {
  state_->traces.erase(id);
}

}  // namespace zuv
