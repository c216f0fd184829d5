/*
 * Runs Tcl commands for the rest of the program and lets Tcl call C++ closures back. Outward,
 * words become an object array for Tcl_EvalObjv and the result returns as a TclObj or a TclError.
 * Inward, a closure is registered as a uniquely named Tcl command, whose trampoline turns the
 * arguments into text and keeps exceptions out of Tcl. The shared Impl records which window owns
 * which commands, so a window's destruction frees them, and which timers are still pending. Tcl
 * holds raw pointers into Impl, so it must outlive the interpreter.
 */
#include "gui/tk_app.hpp"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <thread>
#include <unordered_map>
#include <utility>

#include "gui/tk_widget.hpp"

namespace zuv {

namespace {

// What a Tcl command made from a closure runs. Shared, so that a command deleted
// while it runs (a button that destroys its own window) keeps its closure until it
// returns.
using Trampoline = std::function<int(Tcl_Interp*, int, Tcl_Obj* const*)>;

// The client data of one closure command. It is allocated with the command and freed by
// delete_closure when Tcl deletes that command, alone or with the interpreter.
struct ClosureHolder {
  std::shared_ptr<Trampoline> run;
};

int invoke_closure(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Copied before the call: the closure may delete its own command, which frees the holder behind
  // `data`, and this reference then keeps the running closure alive.
  const std::shared_ptr<Trampoline> keep = static_cast<ClosureHolder*>(data)->run;
  return (*keep)(interp, objc, objv);
}

void delete_closure(ClientData data) {
  delete static_cast<ClosureHolder*>(data);
}

// Reads the message without clearing it, so it must run before Tcl_ResetResult or
// Tcl_DeleteInterp.
std::string interp_error(Tcl_Interp* interp) {
  return TclObj::from_raw(Tcl_GetObjResult(interp)).str();
}

// Skips objv[0], the command's own name: an objc of 3 gives two arguments, an objc of 1 gives
// none.
CommandArgs text_args(int objc, Tcl_Obj* const objv[]) {
  CommandArgs args;
  args.reserve(objc > 1 ? static_cast<std::size_t>(objc - 1) : 0);
  for (int i = 1; i < objc; ++i)
    args.push_back(TclObj::from_raw(objv[i]).str());
  return args;
}

// Event fields Tk substitutes into a binding script, in the order TkEvent reads them.
constexpr const char* kEventFields[] = {"%W", "%x", "%y", "%X", "%Y", "%D",
                                        "%K", "%A", "%s", "%b", "%w", "%h"};

int int_field(const std::string& text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);  // "??" stays 0
  return value;
}

// The indices follow kEventFields, so a change to that order must be made here too. With fewer
// than its 12 fields the default event is returned.
TkEvent event_from(const CommandArgs& f) {
  TkEvent event;
  if (f.size() < std::size(kEventFields)) return event;
  event.widget = f[0];
  event.x = int_field(f[1]);
  event.y = int_field(f[2]);
  event.x_root = int_field(f[3]);
  event.y_root = int_field(f[4]);
  event.delta = int_field(f[5]);
  event.keysym = f[6] == "??" ? std::string() : f[6];
  event.chars = f[7] == "??" ? std::string() : f[7];
  event.state = static_cast<unsigned>(int_field(f[8]));
  event.button = int_field(f[9]);
  event.width = int_field(f[10]);
  event.height = int_field(f[11]);
  return event;
}

}  // namespace

struct TkApp::Impl {
  // Tcl keeps the address of this object as client data, so it lives behind a unique_ptr, where a
  // rehash of the map cannot move it. `token` is set only for timed callbacks; idle ones are
  // cancelled by address.
  struct Timer {
    Impl* impl = nullptr;
    TimerId id = 0;
    Tcl_TimerToken token = nullptr;
    bool idle = false;
    std::function<void()> callback;
  };
  // Client data of one window's destroy handler. The path is stored because it is the key into
  // both `owned` and `watched`.
  struct Watch {
    Impl* impl = nullptr;
    std::string path;
  };

  Tcl_Interp* interp = nullptr;
  std::thread::id thread = std::this_thread::get_id();
  std::function<void(const std::string&)> background_error_handler;
  std::uint64_t next_name = 0;
  static constexpr std::size_t kChildCountsFloor = 1024;
  // The last number given to a child of each parent path; child_leaf drops the entries of dead
  // parents once the map reaches child_counts_limit.
  std::unordered_map<std::string, std::uint64_t> child_counts;
  std::size_t child_counts_limit = kChildCountsFloor;
  TimerId next_timer = 0;
  // Names of the closure commands each window owns.
  std::unordered_map<std::string, std::vector<std::string>> owned;
  // At most one handler per window path, however many closures the window owns.
  std::unordered_map<std::string, std::unique_ptr<Watch>> watched;
  // Callbacks that have not started yet; fire_timer takes an entry out before running it.
  std::unordered_map<TimerId, std::unique_ptr<Timer>> timers;

  void background_error(std::string_view message) noexcept {
    try {
      // The exception report takes its message from the interpreter result, so the text is stored
      // there first and cleared afterwards, lest it become the result of the command now running.
      Tcl_SetObjResult(interp, TclObj(message).get());
      Tcl_BackgroundException(interp, TCL_ERROR);
      Tcl_ResetResult(interp);
    } catch (...) {
      std::fputs("Tk background error could not be reported\n", stderr);
    }
  }

  // Runs a callback with every exception turned into a background error.
  template <class F>
  bool guarded(F&& body) noexcept {
    // Tcl's C frames lie below a callback, and an exception must not unwind through them. The
    // return value is true only when the body finished.
    try {
      body();
      return true;
    } catch (const std::exception& e) {
      background_error(e.what());
    } catch (...) {
      background_error("unknown C++ exception in a Tk callback");
    }
    return false;
  }

  std::string new_name(std::string_view prefix) {
    return std::string(prefix) + std::to_string(++next_name);
  }

  // A leaf name for a new child of `parent`, numbered per parent: Tk keeps
  // every distinct leaf name it has seen for the life of the process, so names
  // numbered across the whole program would let each redraw of a long list
  // grow memory for good. A path still never comes back: a parent's count only
  // grows while it lives, and only the counts of parents that are gone are
  // dropped, now and then.
  std::string child_leaf(const std::string& parent, std::string_view kind) {
    if (child_counts.size() >= child_counts_limit) {
      // With the main window gone no path can be alive, so every count is dropped.
      Tk_Window main = Tk_MainWindow(interp);
      std::erase_if(child_counts, [&](const auto& entry) {
        return main == nullptr || Tk_NameToWindow(interp, entry.first.c_str(), main) == nullptr;
      });
      // Each failed lookup leaves an error message in the interpreter.
      Tcl_ResetResult(interp);
      // Doubling spaces out the sweeps: with 900 parents left the next one comes at 1800 entries,
      // with 300 left at the floor of 1024.
      child_counts_limit = std::max(kChildCountsFloor, 2 * child_counts.size());
    }
    return std::string(kind) + std::to_string(++child_counts[parent]);
  }

  // Creates the command, then ties it to its owner. With an empty owner it lasts as long as the
  // interpreter. Otherwise the owner must be an existing window: if it cannot be watched, the
  // command is deleted again, which also frees the closure, and the error goes on to the caller.
  std::string register_closure(const std::string& owner, Trampoline run) {
    std::string name = new_name("zuv_cb");
    Tcl_CreateObjCommand(interp, name.c_str(), invoke_closure,
                         new ClosureHolder{std::make_shared<Trampoline>(std::move(run))},
                         delete_closure);
    if (owner.empty()) return name;
    try {
      // Done before the name is recorded, so that a recorded name has a destroy handler to release
      // it.
      watch(owner);
    } catch (...) {
      Tcl_DeleteCommand(interp, name.c_str());
      throw;
    }
    owned[owner].push_back(name);
    return name;
  }

  // Needs a live window, and does nothing for a path already watched. The message is copied out
  // before the result is reset.
  void watch(const std::string& path) {
    if (watched.contains(path)) return;
    Tk_Window main = Tk_MainWindow(interp);
    Tk_Window window = main == nullptr ? nullptr : Tk_NameToWindow(interp, path.c_str(), main);
    if (window == nullptr) {
      const std::string message =
          main == nullptr ? "the application has been destroyed" : interp_error(interp);
      Tcl_ResetResult(interp);
      throw TclError(message);
    }
    auto entry = std::make_unique<Watch>(Watch{this, path});
    // Tk keeps the raw pointer; moving the unique_ptr into the map leaves the address unchanged.
    Tk_CreateEventHandler(window, StructureNotifyMask, on_structure, entry.get());
    watched.emplace(path, std::move(entry));
  }

  static void on_structure(ClientData data, XEvent* event) {
    // The structure mask also delivers moves, resizes and mapping, which free nothing.
    if (event->type != DestroyNotify) return;
    auto* watch = static_cast<Watch*>(data);
    Impl* impl = watch->impl;
    // A copy, since `watch` and its path are freed below.
    const std::string path = watch->path;
    impl->release(path);
    impl->watched.erase(path);  // frees `watch`
  }

  void release(const std::string& owner) {
    auto found = owned.find(owner);
    if (found == owned.end()) return;
    // The names leave the map before the first deletion, because deleting a command can destroy a
    // closure and run the destructors of what it captured.
    const std::vector<std::string> names = std::move(found->second);
    owned.erase(found);
    for (const std::string& name : names)
      Tcl_DeleteCommand(interp, name.c_str());
  }

  static void fire_timer(ClientData data) {
    auto* timer = static_cast<Timer*>(data);
    Impl* impl = timer->impl;
    // Taken out before the callback runs, so the callback may add timers or cancel its own id,
    // which is by then unknown. `node` keeps the Timer alive until this function returns.
    auto node = impl->timers.extract(timer->id);
    if (node.empty()) return;
    std::function<void()> callback = std::move(node.mapped()->callback);
    impl->guarded(callback);
  }

  // Only withdraws the timer from Tcl. The caller then drops the map entry, in that order, since
  // Tcl holds its address until here.
  void cancel(Timer& timer) noexcept {
    if (timer.idle) {
      Tcl_CancelIdleCall(fire_timer, &timer);
    } else {
      Tcl_DeleteTimerHandler(timer.token);
    }
  }
};

TkApp::TkApp(std::string_view name) : impl_(std::make_unique<Impl>()) {
  tcl_initialize();
  Tcl_Interp* interp = Tcl_CreateInterp();
  impl_->interp = interp;
  const TclObj app_name(name);
  const TclObj empty;
  const TclObj zero(0);
  // Set before Tk_Init, which takes the application name from argv0 and would read options from
  // argv.
  Tcl_SetVar2Ex(interp, "argv0", nullptr, app_name.get(), TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp, "argv", nullptr, empty.get(), TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp, "argc", nullptr, zero.get(), TCL_GLOBAL_ONLY);
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
    const std::string message = interp_error(interp);
    Tcl_DeleteInterp(interp);
    impl_->interp = nullptr;
    throw TclError(message);
  }
  impl_->background_error_handler = [](const std::string& message) {
    std::fprintf(stderr, "Tk background error: %s\n", message.c_str());
  };
  // The destructor does not run when a constructor throws, so a failure in here must delete the
  // interpreter by hand.
  try {
    Tcl_CmdInfo info;
    // Renaming a command to the empty name deletes it; the check covers builds of Tk without it.
    if (Tcl_GetCommandInfo(interp, "send", &info) != 0) call({"rename", "send", ""});
    call({"ttk::style", "theme", "use", "clam"});
    const std::string handler = impl_->register_closure(
        "", [impl = impl_.get()](Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
          const std::string message =
              objc > 1 ? TclObj::from_raw(objv[1]).str() : std::string("unknown error");
          try {
            // The handler is looked up at each report, so a replacement also receives errors
            // already queued. An empty or throwing handler falls through to standard error.
            impl->background_error_handler(message);
          } catch (...) {
            std::fprintf(stderr, "Tk background error: %s\n", message.c_str());
          }
          return TCL_OK;
        });
    call({"interp", "bgerror", "", handler});
  } catch (...) {
    Tcl_DeleteInterp(interp);
    impl_->interp = nullptr;
    throw;
  }
}

// The order matters: timers first, as Tcl holds their addresses, then the root, whose destroy
// events release closures through Impl, then the interpreter with the remaining commands. The Impl
// itself goes last, as a member.
TkApp::~TkApp() {
  if (impl_->interp == nullptr) return;
  for (auto& [id, timer] : impl_->timers)
    impl_->cancel(*timer);
  impl_->timers.clear();
  if (Tk_Window main = Tk_MainWindow(impl_->interp)) Tk_DestroyWindow(main);
  Tcl_DeleteInterp(impl_->interp);
}

Tcl_Interp* TkApp::interp() const noexcept {
  return impl_->interp;
}

Widget TkApp::root() {
  return Widget(*this, ".");
}

bool TkApp::root_exists() const noexcept {
  // A deleted interpreter (its closures are being freed) has no root to ask.
  return impl_->interp != nullptr && Tcl_InterpDeleted(impl_->interp) == 0 &&
         Tk_MainWindow(impl_->interp) != nullptr;
}

TclObj TkApp::call(std::initializer_list<TclObj> words) {
  return call(std::vector<TclObj>(words));
}

TclObj TkApp::call(const std::vector<TclObj>& words) {
  check_thread();
  // Most calls have a handful of words: those need no allocation of their own.
  constexpr std::size_t kInline = 16;
  // Up to 16 words use this array, 17 or more the vector. The pointers borrow the references held
  // by `words`.
  std::array<Tcl_Obj*, kInline> inline_objv{};
  std::vector<Tcl_Obj*> heap_objv;
  Tcl_Obj** objv = inline_objv.data();
  if (words.size() > kInline) {
    heap_objv.resize(words.size());
    objv = heap_objv.data();
  }
  for (std::size_t i = 0; i < words.size(); ++i)
    objv[i] = words[i].get();
  Tcl_Interp* interp = impl_->interp;
  // Global evaluation keeps variable names independent of any Tcl procedure that is active when a
  // callback calls in here.
  const int code = Tcl_EvalObjv(interp, static_cast<int>(words.size()), objv, TCL_EVAL_GLOBAL);
  // Our own reference is taken before the reset, which would otherwise release the result or error
  // message. The reset keeps it from leaking into an enclosing callback's result.
  TclObj result = TclObj::from_raw(Tcl_GetObjResult(interp));
  Tcl_ResetResult(interp);
  if (code != TCL_OK) throw TclError(result.str());
  return result;
}

TclObj TkApp::create_command(const std::string& owner,
                             std::function<void(const CommandArgs&)> command) {
  return impl_->register_closure(owner, [impl = impl_.get(), command = std::move(command)](
                                            Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    // A failure is reported in the background and the command still succeeds, so the script that
    // called it goes on.
    impl->guarded([&] { command(text_args(objc, objv)); });
    return TCL_OK;
  });
}

TclObj TkApp::create_validator(const std::string& owner,
                               std::function<bool(const CommandArgs&)> validator) {
  return impl_->register_closure(owner, [impl = impl_.get(), validator = std::move(validator)](
                                            Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    bool valid = false;
    impl->guarded([&] { valid = validator(text_args(objc, objv)); });
    // Set last, because reporting an exception, or a call made by the validator, resets the
    // interpreter result.
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(valid ? 1 : 0));
    return TCL_OK;
  });
}

void TkApp::bind(const std::string& owner, const std::string& tag, std::string_view sequence,
                 BindHandler handler, bool add, std::optional<int> delta) {
  const std::string name =
      impl_->register_closure(owner, [impl = impl_.get(), handler = std::move(handler), delta](
                                         Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
        // Stays in force when the handler throws, so a failing binding does not block the other
        // tags.
        Flow flow = Flow::proceed;
        impl->guarded([&] {
          TkEvent event = event_from(text_args(objc, objv));
          if (delta) event.delta = *delta;
          flow = handler(event);
        });
        return flow == Flow::stop ? TCL_BREAK : TCL_OK;
      });
  // Builds a script such as `zuv_cb7 %W %x ... %h`; Tk fills in the fields for each event.
  std::vector<TclObj> words{name};
  for (const char* field : kEventFields)
    words.emplace_back(field);
  // The script holds only our own command name and Tk's % fields.
  std::string script = TclObj::list(words).str();
  // Built by appending: gcc 12 warns (-Wrestrict) about string::insert at the front.
  if (add) script = std::string("+").append(script);
  try {
    call({"bind", tag, sequence, script});
  } catch (...) {
    Tcl_DeleteCommand(impl_->interp, name.c_str());
    throw;
  }
}

// Registers three closures, each with its own copy of the handler, so state the handler holds by
// value is not shared between them.
void TkApp::bind_wheel(const std::string& owner, const std::string& tag, BindHandler handler,
                       bool add) {
  bind(owner, tag, "<MouseWheel>", handler, add);
  bind(owner, tag, "<Button-4>", handler, add, 120);
  bind(owner, tag, "<Button-5>", std::move(handler), add, -120);
}

void TkApp::check_thread() const {
  if (std::this_thread::get_id() != impl_->thread) {
    throw RuntimeError("Tk is used from a thread other than the one that created it");
  }
}

TkApp::TimerId TkApp::after(int milliseconds, std::function<void()> callback) {
  check_thread();
  auto timer = std::make_unique<Impl::Timer>();
  timer->impl = impl_.get();
  timer->id = ++impl_->next_timer;
  timer->callback = std::move(callback);
  // A negative delay counts as 0. The callback cannot run before the map entry exists, since Tcl
  // fires timers only from its event loop.
  timer->token =
      Tcl_CreateTimerHandler(milliseconds < 0 ? 0 : milliseconds, Impl::fire_timer, timer.get());
  const TimerId id = timer->id;
  impl_->timers.emplace(id, std::move(timer));
  return id;
}

TkApp::TimerId TkApp::after_idle(std::function<void()> callback) {
  check_thread();
  auto timer = std::make_unique<Impl::Timer>();
  timer->impl = impl_.get();
  timer->id = ++impl_->next_timer;
  timer->idle = true;
  timer->callback = std::move(callback);
  // Idle calls have no token; cancel finds this one by function and address.
  Tcl_DoWhenIdle(Impl::fire_timer, timer.get());
  const TimerId id = timer->id;
  impl_->timers.emplace(id, std::move(timer));
  return id;
}

void TkApp::after_cancel(TimerId id) noexcept {
  auto found = impl_->timers.find(id);
  if (found == impl_->timers.end()) return;
  impl_->cancel(*found->second);
  impl_->timers.erase(found);
}

bool TkApp::do_one_event(bool wait) {
  check_thread();
  return Tcl_DoOneEvent(wait ? TCL_ALL_EVENTS : TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0;
}

// Events queued by handlers during the loop are handled too; it ends when a pass finds nothing
// pending.
void TkApp::update() {
  check_thread();
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
  }
}

void TkApp::mainloop() {
  while (root_exists())
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void TkApp::run_until(const std::function<bool()>& done) {
  // `done` is asked first, so nothing is handled if it is already true. A change made outside the
  // event loop is noticed only after the next event.
  while (!done() && root_exists())
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void TkApp::set_background_error_handler(std::function<void(const std::string&)> handler) {
  impl_->background_error_handler = std::move(handler);
}

void TkApp::report_background_error(std::string_view message) noexcept {
  impl_->background_error(message);
}

std::string TkApp::child_path(const std::string& parent, std::string_view kind) {
  const std::size_t colons = kind.rfind("::");
  // Keeps what follows the last "::": "ttk::button" below "." gives ".button1", and below
  // ".frame1" gives ".frame1.button1". An empty kind becomes "w".
  if (colons != std::string_view::npos) kind.remove_prefix(colons + 2);
  std::string leaf = impl_->child_leaf(parent, kind.empty() ? std::string_view("w") : kind);
  return parent == "." ? "." + leaf : parent + "." + leaf;
}

// Each argument is appended as one whole word, so spaces or brackets in it are not parsed.
void call_with(TkApp& app, std::vector<TclObj> head, const CommandArgs& args) {
  for (const std::string& arg : args)
    head.emplace_back(arg);
  app.call(head);
}

}  // namespace zuv
