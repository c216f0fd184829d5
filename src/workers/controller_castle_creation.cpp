// The castle-creation job: the request checks, the launch on the stream's worker
// thread, and the job body around the delivered castle creation.
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/build_flag.hpp"
#include "core/errors.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/run_control.hpp"
#include "ldplayer/instance_list.hpp"
#include "modules/game_tasks.hpp"
#include "modules/module_registry.hpp"
#include "settings/account_lists.hpp"
#include "settings/settings_store.hpp"
#include "workers/castle_creation_services.hpp"
#include "workers/controller.hpp"

namespace zuv {
namespace {

using Guard = std::lock_guard<ReentrantLock>;

// A whole number proper in the 64-bit range; booleans, fractions and text are not.
std::optional<std::int64_t> integer_value(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // The JSON library can hold a whole number as unsigned, so 9223372036854775808 passes the test
  // above; without this range check the signed read below would turn it into a negative number.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return value.get<std::int64_t>();
}

// None stands for every refusal alike: null, text, a fraction, zero and negatives. Callers that
// accept null must test for it first, as optional_positive does.
std::optional<std::int64_t> positive_integer(const Json& value) {
  const auto n = integer_value(value);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

// An optional positive whole number: none stays none, anything else must be one.
std::optional<std::int64_t> optional_positive(const Json& value, const char* refusal) {
  // Only null counts as "not given"; 0 or the text "5" is refused with the caller's message.
  if (value.is_null()) return std::nullopt;
  const auto n = positive_integer(value);
  if (!n) throw ValueError(refusal);
  return n;
}

// The Gmail addresses as the accounts' validator normalises them, in the given order.
std::optional<std::vector<std::string>> validated_emails(const Json& emails) {
  // Null turns Gmail binding off, while an empty list is a request without addresses and is
  // refused further down.
  if (emails.is_null()) return std::nullopt;
  if (!emails.is_array()) throw TypeError("Gmail addresses must be a list");
  // Each address is wrapped as an account without castles, the shape handed to validate_accounts,
  // so the account rules apply here without being repeated.
  Json entries = Json::array();
  for (const auto& address : emails)
    entries.push_back(Json{{"email", address}, {"castles", Json::array()}});
  const Json accounts = validate_accounts(entries);
  if (accounts.empty()) throw ValueError("Add at least one Gmail or turn off Gmail binding.");
  std::vector<std::string> addresses;
  for (const auto& account : accounts)
    addresses.push_back(account.at("email").get<std::string>());
  return addresses;
}

// Rethrowing is how the type behind the pointer is recovered. The pointer must not be null, which
// holds when it is taken inside a catch block.
std::string text_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The controller's own: the process's delivered modules, its Android sessions and
// its instance read, preparation and stop.
class ControllerCastleCreationServices : public CastleCreationServices {
 public:
  explicit ControllerCastleCreationServices(MultiEmulatorController& controller)
      : controller_(controller) {}
  ModuleRegistry& modules() override { return process_modules(); }
  void android_session(std::int64_t ldplayer_index, RunControl& control, std::int64_t stream_index,
                       const std::function<void()>& block) override {
    controller_._android_session(ldplayer_index, control, stream_index, block);
  }
  std::shared_ptr<const LDInstance> read_instance(std::int64_t ldplayer_index) override {
    return controller_._read_ldplayer_instance(ldplayer_index);
  }
  void prepare_instance(std::int64_t ldplayer_index, std::int64_t stream_index,
                        RunControl& control) override {
    // Passing the job's control keeps the preparation under the stream's pause and stop; with a
    // null pointer the controller would create a separate one that those commands cannot reach.
    controller_._prepare_ldplayer_instance(ldplayer_index, stream_index, &control);
  }
  void stop_instance(std::int64_t ldplayer_index, std::int64_t report_index) override {
    controller_._stop_ldplayer_instance(ldplayer_index, report_index);
  }

 private:
  MultiEmulatorController& controller_;
};

}  // namespace

// Each call makes a new object that refers to this controller without owning it, so the result
// must not be used after the controller is gone.
std::shared_ptr<CastleCreationServices> MultiEmulatorController::own_castle_creation_services() {
  return std::make_shared<ControllerCastleCreationServices>(*this);
}

// The arguments are checked before the lock is taken, the stream's state after it. A refusal is
// thrown as an exception, so no worker has been launched when one leaves this method.
bool MultiEmulatorController::start_castle_creation(std::int64_t index, const Json& realm,
                                                    const Json& count, const Json& emails,
                                                    const Json& inviter_id,
                                                    const Json& reset_target, bool ready_c8) {
  // A packaged build never passes an inviter id on, so never refuses one either.
  const Json inviter = IS_RELEASE ? Json(nullptr) : inviter_id;
  const auto castles = positive_integer(count);
  if (!castles) throw ValueError("Enter a positive castle count.");
  // No kingdom is a valid request, but it makes the reset confirmation below compulsory.
  const auto kingdom = optional_positive(realm, "Enter a positive kingdom number.");
  const auto inviter_number =
      optional_positive(inviter, "Enter a positive Inviter ID or leave it blank.");
  auto addresses = validated_emails(emails);

  // The tests and the launch under one hold, so no other command starts a worker
  // for the stream in between.
  const Guard guard(_lock);
  const auto record = _workers.find(index);
  // A record left by a finished worker does not block a new start; only an active one does. A
  // requested shutdown is refused with the same message.
  if (_shutdown_requested || (record != _workers.end() && record->second->active()))
    throw ValueError("Stop the selected worker before starting castle creation.");
  const StreamBindings bindings = stream_bindings();
  const auto binding = bindings.find(index);
  // Three cases share this refusal: the stream is not in the table, it is there but unassigned, or
  // there is no emulator manager.
  if (binding == bindings.end() || !binding->second || !manager())
    throw ValueError("Select a stream with an assigned LDPlayer.");
  // The assignment is read once and fixed for the job. Without a kingdom, reset_target must equal
  // it: with LDPlayer 3 assigned, 2 is refused, and so is null or text, because an empty optional
  // never equals a number.
  const std::int64_t emulator = *binding->second;
  // Clearing app data wipes the instance: only the instance the user confirmed.
  if (!kingdom && integer_value(reset_target) != emulator)
    throw ValueError("Confirm the currently assigned LDPlayer before clearing Zuv app data.");
  // The job gets copies of the checked values, since this call's locals may be gone while it runs.
  // Dereferencing castles is sound because an empty count was refused above.
  return _launch_worker(index, [this, emulator, kingdom, castles, addresses, inviter_number,
                                ready_c8](const WorkerRecordPtr& job) {
    _run_castle_creation(job, emulator, kingdom, *castles, addresses, inviter_number, ready_c8);
  });
}

void MultiEmulatorController::_run_castle_creation(
    const WorkerRecordPtr& record, std::int64_t emulator, std::optional<std::int64_t> realm,
    std::int64_t count, std::optional<std::vector<std::string>> emails,
    std::optional<std::int64_t> inviter_id, bool ready_c8) {
  const std::int64_t index = record->index;
  const std::shared_ptr<RunControl> control = record->control;
  const ReportCallback report = [this, index](const std::string& kind, const std::string& message) {
    _emit(index, kind, message);
  };
  // The error is stored under the lock, and only while the table still holds this very record; the
  // log line and the final status go out after the lock is released.
  const auto fail = [this, &record, index](const std::string& text, const std::string& line,
                                           const std::string& status) {
    {
      const Guard guard(_lock);
      const auto entry = _workers.find(index);
      if (entry != _workers.end() && entry->second == record) record->error = text;
    }
    _emit(index, "log", line);
    _emit_final_status(record, status);
  };
  // Two levels are needed because a handler's own exception is not caught by its sibling handlers:
  // the inner try turns the outcome into a status, the outer one catches what reporting it throws.
  try {
    try {
      const std::shared_ptr<CastleCreationServices> services = services_.castle_creation_services;
      // The module is fetched before the Android session is requested, so a failure here ends the
      // job without one.
      auto& module = services->modules().import_as<CastleCreationModule>();
      services->android_session(emulator, *control, index, [&] {
        // The name is kept as the instance's identity, because the same index could later belong
        // to another instance.
        const std::string instance_name = services->read_instance(emulator)->name();
        // Both instance callbacks act only on the instance the job began with.
        const auto same_instance = [services, emulator, control, instance_name] {
          // A fresh read on each call, then the name check, then the checkpoint: both must pass
          // before a callback stops or prepares anything.
          auto instance = services->read_instance(emulator);
          if (instance->name() != instance_name)
            throw RuntimeError("LDPlayer " + std::to_string(emulator) +
                               " changed during castle creation");
          control->checkpoint();
          return instance;
        };
        const std::function<void()> stop_emulator = [services, same_instance, emulator, index] {
          // Comparing with true also leaves the instance alone when its running state is unknown.
          if (same_instance()->is_running() == true) services->stop_instance(emulator, index);
        };
        const std::function<void()> restart_emulator = [services, same_instance, emulator, control,
                                                        index] {
          // Called for its checks alone; the returned instance is not needed.
          same_instance();
          services->prepare_instance(emulator, index, *control);
        };
        // The local shared pointer keeps the manager alive while the module works with the raw
        // one.
        const std::shared_ptr<EmulatorManager> emulators = manager();
        module.run_castle_creation(emulators.get(), emulator, *control, report, realm, count,
                                   emails, settings->path().parent_path() / "castle-creation",
                                   inviter_id, restart_emulator, stop_emulator, ready_c8);
      });
      _emit_final_status(record, "IDLE");
    } catch (const StopRequested&) {
      // A requested stop is a normal end: no error is stored on the record and no failure is
      // logged.
      _emit_final_status(record, "STOPPED · IDLE");
    } catch (const AndroidSystemActionRequired& e) {
      // Handled ahead of the general case so that the stream shows as waiting for the user instead
      // of failed, though the text is still stored as the record's error.
      fail(e.what(), std::string("Android system action required: ") + e.what(),
           "WAITING · Android system action required");
    } catch (...) {
      const std::string text = text_of(std::current_exception());
      // The record keeps the bare text and the log adds the prefix: "unknown error" is logged as
      // "Castle creation: unknown error".
      fail(text, "Castle creation: " + text, "ERROR · IDLE");
    }
  } catch (...) {
    // Only the event path itself can fail here; "finished" is still owed.
  }
  // Sent after the status on success, stop and failure alike, in a try of its own so that nothing
  // thrown here leaves the job body.
  try {
    _emit(index, "finished", std::string());
  } catch (...) {
    // Nothing is left to tell the failure to.
  }
}

}  // namespace zuv
