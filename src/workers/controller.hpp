// The controller: the one application-state object every window views and
// commands. It holds the settings store, the LDPlayer inventory with the console
// and ADB clients and the emulator manager, the stream table's views and edits,
// one worker record per started stream with its events and snapshots, the
// shutdown gate, castle-rename propagation and complete-bundle import. The
// worker half (start, pause, stop, the worker thread) is the same class.
//
// Locks, all taken in this order: the controller lock `_lock` (re-entrant), the
// settings store's lock, the accounts lock, the configuration journal's lock;
// then, one at a time, the login cache, construction store and timer registry
// locks. The Android turn queues' own lock is a leaf, as is the tools mutex.
// The event sink may be called while the emitting thread holds the controller
// lock: a sink only hands the event over and returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/command_budget.hpp"
#include "core/json_fwd.hpp"
#include "core/reentrant_lock.hpp"
#include "ldplayer/ldplayer_setup.hpp"
#include "modules/game_bot.hpp"
#include "modules/game_login.hpp"
#include "modules/game_sessions.hpp"
#include "settings/account_queues.hpp"
#include "settings/config_journal.hpp"
#include "settings/stream_config.hpp"
#include "workers/worker_steps.hpp"

namespace zuv {

class ADBClient;
class AndroidSessions;
struct CastleRenameContext;
class CastleCreationServices;
struct ControllerAndroidSessions;
class AutonomousPlanner;
class CastleProfile;
class EmulatorManager;
class EventRegistry;
class LDConsoleClient;
class LDInstance;
class ModuleRegistry;
class PacketAuthStore;
struct LoginCacheServices;
struct ParsedConfigImport;
class RunControl;
class Runner;
class Settings;
class SettingsStore;
struct ScheduledEvent;

// The first stream table's write that failed, as take_stream_table_failure tells it.
struct StreamTableFailure {
  std::string error;  // the OSError's text
  // The table is in the file and the store all the same: only the folder's sync after
  // it failed (a NotSyncedError), so that a power cut may still lose it.
  bool saved = false;
  bool operator==(const StreamTableFailure&) const = default;
};

// --- Worker events, records and snapshots -----------------------------------

// What an event carries: a text, or for "castle-renamed" the pair (old castle
// label, new castle label).
using WorkerMessage = std::variant<std::string, std::pair<std::string, std::string>>;

// (index, kind, message): index is a stream id, except for "instance-state",
// whose index is an LDPlayer index. Kinds: "status", "log", "finished",
// "instance-state", "castle-renamed"; the delivered modules may report others.
struct WorkerEvent {
  std::int64_t index = 0;
  std::string kind;
  WorkerMessage message;
  bool operator==(const WorkerEvent&) const = default;
};

// Receives every worker event on the emitting thread, possibly while that thread
// holds the controller lock: it must only hand the event over (enqueue) and never
// wait for another thread or take another lock of the system.
using EventSink =
    std::function<void(std::int64_t index, const std::string& kind, const WorkerMessage& message)>;

// The thread of one run. `alive` is true from the moment the thread is started
// until its body has returned (the body's own last step is behind it then).
// Destroying it joins the thread, unless it is the thread itself that lets go.
class WorkerThread {
 public:
  // Starts `body` on a new thread named `name` (at most 15 characters kept).
  // `body` must not throw: whatever escapes it is swallowed at the boundary.
  // Raises std::system_error when the thread cannot be started (then not alive).
  WorkerThread(std::string name, std::function<void()> body);
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread();

  bool alive() const noexcept { return alive_->load(); }
  const std::string& name() const noexcept { return name_; }
  // Waits for the thread to end. Not from the thread itself.
  void join();

 private:
  std::string name_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::thread thread_;
};

// A castle target of a run, shared with the run's pass rounds. A castle rename
// changes "castle" in place, under the controller lock; readers on the worker
// thread read a target under that lock too.
using SharedCastleTarget = std::shared_ptr<CastleTarget>;

// One run of one stream. Every field of a record in the worker table is read and
// changed under the controller lock only.
struct WorkerRecord {
  WorkerRecord(std::int64_t index_, std::shared_ptr<RunControl> control_)
      : index(index_), control(std::move(control_)) {}

  std::int64_t index;                   // the stream id
  std::shared_ptr<RunControl> control;  // the run's Stop and Pause control
  std::shared_ptr<WorkerThread> thread;
  std::string status = "STARTING";
  std::vector<std::string> logs;  // oldest first, never more than kMaxLogLines
  std::optional<std::string> error;
  std::vector<SharedCastleTarget> targets;
  std::shared_ptr<PacketSessions> sessions;
  std::shared_ptr<EventRegistry> timers;
  // Set once the run's final status is out (_emit_final_status); from then on no
  // command writes or emits a status for this record.
  bool final_status_out = false;

  // True while the thread is set and alive; false before it starts, when it could
  // not start and after its body returned.
  bool active() const noexcept { return thread != nullptr && thread->alive(); }

  static constexpr std::size_t kMaxLogLines = 500;
  static constexpr std::size_t kTrimmedLogLines = 100;
};

using WorkerRecordPtr = std::shared_ptr<WorkerRecord>;

// What the windows poll: one stream at one moment, a copy.
struct WorkerSnapshot {
  std::int64_t index = 0;
  std::string status = "IDLE";
  bool active = false;
  std::vector<std::string> logs;
  std::optional<std::string> error;
  bool paused = false;
  bool operator==(const WorkerSnapshot&) const = default;
};

// An LDPlayer instance stop of a worker or job (_stop_ldplayer_instance), as the
// desktop's close sees it.
struct InstanceStop {
  std::int64_t ldplayer = 0;  // the LDPlayer index
  std::int64_t report = 0;    // the index its progress goes to (a stream id)
  // Where its budget ends on the steady clock: after a Stop, the end of its stop
  // grace. None while a Stop it has not yet seen would begin its grace, which then
  // ends kStopGraceSeconds after that Stop.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // False while it runs; true once it ended without stopping the instance.
  bool left_running = false;
  bool operator==(const InstanceStop&) const = default;
};

class MultiEmulatorController;
// Keeps an instance stop in instance_stops() from its making (_mark_instance_stop) to
// its destruction: a stop marked `stopped` drops out then; any other end (an error, a
// Stop) stays as left running while the shutdown gate is closed, so that the close
// can name it. Made and destroyed on the stopping thread.
class [[nodiscard]] InstanceStopMark {
 public:
  ~InstanceStopMark();
  InstanceStopMark(const InstanceStopMark&) = delete;
  InstanceStopMark& operator=(const InstanceStopMark&) = delete;
  // The instance is stopped, whatever follows.
  void stopped() noexcept { stopped_ = true; }

 private:
  friend class MultiEmulatorController;
  InstanceStopMark(MultiEmulatorController& controller, std::uint64_t id)
      : controller_(controller), id_(id) {}
  MultiEmulatorController& controller_;
  std::uint64_t id_;
  bool stopped_ = false;
};

// Stream id to bound LDPlayer index (none: unassigned), ascending by id.
using StreamBindings = std::map<std::int64_t, std::optional<std::int64_t>>;
// Stream id to "Stream <position> · <name>", in the order asked for.
using StreamLabels = std::vector<std::pair<std::int64_t, std::string>>;

// What one read of the stream table gives a redraw: whether the table exists, every
// stream's binding and their labels (as stream_bindings and stream_labels give them).
struct StreamTable {
  bool present = false;
  StreamBindings bindings;
  StreamLabels labels;
};

// An emulator manager handed over with the two clients it was built over.
struct ControllerTools {
  std::shared_ptr<LDConsoleClient> ld;
  std::shared_ptr<ADBClient> adb;
  std::shared_ptr<EmulatorManager> manager;
};

// The services the controller reaches through seams, given at construction; the
// defaults are the real ones, tests give their own.
struct ControllerServices {
  // Where delivered modules are imported and looked up; null: the process's.
  ModuleRegistry* modules = nullptr;
  // The lifecycle helper's outside hooks for the instance preparation and stop
  // (among them the clock of the helper's time limit).
  SetupHooks lifecycle_hooks;
  // The steps the worker thread delegates; an empty step is the system's own.
  WorkerSteps worker_steps;
  // The file steps of the controller's two-file commits.
  ConfigFileOps config_file_ops = durable_config_file_ops();
  // The login caches' services (name identity, castle rows, clock); none: those
  // of the delivered modules, built at first use.
  std::shared_ptr<const LoginCacheServices> login_cache_services;
  // What the castle-creation job calls around the delivered module; none: the
  // controller's own, made at construction.
  std::shared_ptr<CastleCreationServices> castle_creation_services;
};

// The constructor's keyword arguments; every one optional.
struct MultiEmulatorControllerOptions {
  // An existing manager and its clients: taken over, no tool discovery.
  std::optional<ControllerTools> manager;
  std::shared_ptr<const Runner> runner;
  // An existing console client: adb is "adb.exe" beside it, no tool discovery.
  std::shared_ptr<LDConsoleClient> ld;
  // Seeds the inventory; a later record of an index replaces an earlier one.
  std::vector<std::shared_ptr<const LDInstance>> instances;
  BotFactory bot_factory;  // empty: the delivered bot, imported at each call
  std::shared_ptr<PacketSource> packet_accounts;
  LoginBootstrap packet_bootstrap;
  bool stream_mode = false;
  EventSink event_sink;  // empty: events are dropped until set_event_sink
  // How the first stream table protects the credentials of legacy login caches it
  // copies; empty: the current user's data protection.
  ProtectCredential protect_credential;
  ControllerServices services;
};

// A worker thread body: runs with the run's record; must not throw.
using WorkerRun = std::function<void(const WorkerRecordPtr& record)>;

class MultiEmulatorController;
// The Android turn queues and sessions of one controller (controller_android.cpp).
std::shared_ptr<ControllerAndroidSessions> make_controller_android_sessions(
    MultiEmulatorController& controller);
AndroidSessions& controller_android_sessions(MultiEmulatorController& controller);

class MultiEmulatorController {
 public:
  using Options = MultiEmulatorControllerOptions;

  // Takes `settings` (none: SettingsStore::load of the default file, whose failure
  // passes unchanged) and builds the runner, then the console client, the ADB
  // client and the emulator manager from tool discovery. In stream mode a
  // ZuvError of discovery leaves the three unset (a later refresh creates them);
  // otherwise it passes. Lists nothing, writes nothing, emits nothing.
  explicit MultiEmulatorController(std::shared_ptr<SettingsStore> settings = nullptr,
                                   Options options = {});
  // Asks every live worker to stop and waits for its thread to end.
  ~MultiEmulatorController();
  MultiEmulatorController(const MultiEmulatorController&) = delete;
  MultiEmulatorController& operator=(const MultiEmulatorController&) = delete;

  // --- Construction and LDPlayer inventory ------------------------------------

  // <per-user data folder>/multi-emulator/process-<pid>/commands. Creates nothing.
  static std::filesystem::path _evidence_dir();

  // Lists the LDPlayer instances (creating the clients and the manager first when
  // tool discovery has not succeeded yet) and replaces the inventory; a record
  // another thread stored meanwhile is kept. Without live workers, every
  // collision block of the target proof is lifted. Creates the stream table when
  // there is none yet, also when the listing fails; a table that cannot be written
  // (an OSError, such as a read-only data folder) stops neither: its failure is kept
  // for take_stream_table_failure and the next listing tries again (a table whose
  // folder sync failed is in place and kept: nothing is tried again). Returns the
  // inventory, ascending by LDPlayer index. Raises the discovery's or listing's error
  // (after the stream table was attempted; the table's other errors win). Blocks for
  // the console run, without holding the controller lock.
  std::vector<std::shared_ptr<const LDInstance>> refresh_instances();
  // The first stream table's failed write, once: none when the last listing's table
  // was written (or not needed), and none again for the same failure until it changes
  // or a table was written, so that each refresh does not repeat it. A table in place
  // whose sync failed is told once, even when a later listing finds the table there.
  // Takes the controller lock.
  std::optional<StreamTableFailure> take_stream_table_failure();
  // The inventory, ascending by LDPlayer index; a copy.
  std::vector<std::shared_ptr<const LDInstance>> instances() const;
  // "gmail-castle-accounts.json" beside the settings file.
  std::filesystem::path accounts_path() const;
  // Creates the stream table once in stream mode (from overlays, account queues,
  // legacy files and, for an existing installation, the inventory). Takes the
  // controller lock. Raises the store's validation and write errors and the
  // migration's file errors; an unreadable accounts file counts as empty.
  void _initialize_streams();
  // _initialize_streams; each stream-table edit calls it first, under the lock.
  void _check_stream_access();

  // The tools, none until discovery succeeded; set once, together, never unset.
  std::shared_ptr<LDConsoleClient> ld() const;
  std::shared_ptr<ADBClient> adb() const;
  std::shared_ptr<EmulatorManager> manager() const;

  // --- Worker records, events and snapshots -----------------------------------

  // Installs the sink, replacing the previous one; an empty one drops events.
  void set_event_sink(EventSink sink);
  // Stores the event in the stream's record ("status": the status; "log": one more
  // line, the oldest 100 dropped past 500) and hands it to the sink on this thread
  // after releasing this call's hold on the lock. A sink's failure passes up.
  void _emit(std::int64_t index, const std::string& kind, const WorkerMessage& message);
  // The entry handed to worker code: _emit.
  void _report(std::int64_t index, const std::string& kind, const WorkerMessage& message);
  // The worker's (or job's) last status: marks the record final, stores the status
  // and hands the event to the sink, all under one hold of the controller lock, so
  // that no command status is stored or reaches the sink after it. Call once, from
  // the run's own thread. A sink's failure passes up (the record stays final).
  void _emit_final_status(const WorkerRecordPtr& record, const std::string& status);
  // The stream's record when a command may still act on it: live, and its final
  // status not out. Null otherwise. Call under the controller lock.
  WorkerRecordPtr _commandable_record(std::int64_t index) const;
  // The one path of a command's status: stores it on the record and hands it to the
  // sink, unless the record's final status is out. Call under the controller lock,
  // which the sink runs under, so the event never follows the final one.
  void _emit_command_status(const WorkerRecordPtr& record, const std::string& status);
  // The stream's snapshot, "IDLE" without a record.
  WorkerSnapshot worker_snapshot(std::int64_t index) const;
  // Every stream with a record or in the stream table, ascending by id.
  std::map<std::int64_t, WorkerSnapshot> all_worker_snapshots() const;
  // The ids whose record is active, ascending.
  std::vector<std::int64_t> active_worker_indices() const;
  // The stream's record, or null. Takes the controller lock; the record's fields
  // are read under it too (see _locked).
  WorkerRecordPtr _worker_record(std::int64_t index) const;
  // Stores `record` as its stream's record, replacing the earlier one. Takes the
  // controller lock.
  void _put_worker_record(WorkerRecordPtr record);
  // Runs `block` under the controller lock and returns what it returns; what it
  // raises passes. The lock is re-entrant: a block may call the controller again.
  template <class Block>
  decltype(auto) _locked(Block&& block) const {
    const std::lock_guard guard(_lock);
    return std::forward<Block>(block)();
  }
  // Runs `block` under the controller lock when the lock is free or this thread's
  // already; returns whether it ran. Never waits.
  template <class Block>
  bool _try_locked(Block&& block) const {
    const std::unique_lock guard(_lock, std::try_to_lock);
    if (!guard.owns_lock()) return false;
    std::forward<Block>(block)();
    return true;
  }

  // --- Shutdown gate and settings propagation ---------------------------------

  // Closes the gate and asks every live worker to stop ("STOPPING · safe
  // boundary", emitted after the lock is released). Returns the ids still live.
  std::vector<std::int64_t> begin_shutdown();
  // Reopens the gate unless a worker thread is alive (then false).
  bool cancel_shutdown();
  // Whether the gate is closed.
  bool shutdown_requested() const;
  // The instance stops under way and, while the gate is closed, those that ended
  // since without stopping their instance, in the order they began. Reopening the
  // gate forgets the ended ones. Takes the controller lock.
  std::vector<InstanceStop> instance_stops() const;
  // Marks an instance stop of LDPlayer `index` on the calling thread as under way,
  // reporting under `report`; its deadline is that of the thread's budget now when
  // no control is in force (see InstanceStop). Takes the controller lock.
  InstanceStopMark _mark_instance_stop(std::int64_t index, std::int64_t report);
  // The stream's effective settings from the store; no controller lock. Raises
  // ValueError "Emulator index must be a non-negative integer" and the store's.
  Settings effective_settings(std::int64_t index) const;
  // Wakes the settings-aware wait of every live worker. Changes nothing.
  void settings_changed();

  // --- Stream bindings and labels ---------------------------------------------

  // Every stream of the table with its LDPlayer index; empty without a table. Not
  // in stream mode: every inventory index bound to itself.
  StreamBindings stream_bindings() const;
  // "Stream <1-based position> · <name>" for the ids in the order given (none: the
  // ids of stream_bindings). Raises KeyError for an id the table does not name.
  StreamLabels stream_labels() const;
  StreamLabels stream_labels(const std::vector<std::int64_t>& bindings) const;
  StreamLabels stream_labels(const StreamBindings& bindings) const;
  // Bindings and labels from one copy of the table. Raises as stream_labels.
  StreamTable stream_table() const;

  // --- Worker launch and instance tracking ------------------------------------

  // Creates a run control and a record for `index`, stores it (replacing the
  // stream's earlier record), emits "status" "RUNNING" and starts the thread
  // "zuv-stream-<index>" running `run` with the record. Takes the controller lock
  // (the start commands already hold it). When the thread cannot start, the
  // stream's entry is removed and the failure raised. Returns true.
  bool _launch_worker(std::int64_t index, WorkerRun run);
  // Stores a fresher record of one LDPlayer instance; emits "instance-state"
  // (after the lock is released) when the index is new or its running flag changed.
  void _remember_instance(std::shared_ptr<const LDInstance> instance);
  // Drops the inventory's record of `index` (an instance that is gone). Emits nothing.
  void _forget_instance(std::int64_t index);
  // The stream's timer registry file: "autonomous/stream-<index>.json" beside the
  // settings file (outside stream mode: the LDPlayer-indexed default). Creates nothing.
  std::filesystem::path _timer_path(std::int64_t index) const;
  // The first target whose label has the name identity of `label`, or none.
  static SharedCastleTarget _target_for_label(const std::vector<SharedCastleTarget>& targets,
                                              const std::string& label);

  // ===========================================================================
  // Operations built in their own files (declared here so that every part of the
  // class shares one header). Add to this list; never rename an entry.
  // ===========================================================================

  // --- Stream table edits (controller_streams.cpp) ---
  // Each raises the store's and the commit's errors; a NotSyncedError says that the
  // edit is in the files and the store all the same (only a sync after them failed).
  std::int64_t add_stream(std::optional<std::int64_t> duplicate = std::nullopt);
  void rename_stream(std::int64_t index, const std::string& name);
  void bind_stream(std::int64_t index, std::optional<std::int64_t> emulator);
  void delete_stream(std::int64_t index);
  Json _commit_stream_configuration(const Json& payload, const Json& accounts);

  // --- Complete-bundle import (controller_import.cpp) ---
  // Raises the commit's errors; after a NotSyncedError the bundle is in both files
  // and the store, and the workers were told of the new settings.
  Json import_complete_bundle(const ParsedConfigImport& parsed_bundle);
  // Finishes the timer-file work a complete-bundle import left pending (a failure
  // or a crash after its commit); nothing when none is pending. The worker start
  // calls it before a stream's timer file is read. Takes the controller lock.
  // Raises OSError and the timer registry's errors; the work then stays pending.
  void _finish_bundle_timer_work();

  // --- Castle renames (castle_rename*.cpp) ---
  // (settings payload, accounts, found). Callers hold the store lock, then the
  // accounts lock.
  std::tuple<Json, Json, bool> _castle_rename_config(const CastleProfile& profile,
                                                     const std::string& nickname);
  void validate_castle_rename(std::int64_t index, const CastleProfile& profile,
                              const std::string& nickname, bool use_gems);
  void apply_castle_rename(std::int64_t index, const std::shared_ptr<PacketSessions>& sessions,
                           const CastleProfile& profile, const std::string& nickname);
  void _recover_castle_renames();
  void _sync_castle_rename(std::int64_t index, const std::shared_ptr<PacketSessions>& sessions,
                           const CastleProfile& profile, const std::string& nickname);

  // --- LDPlayer instance preparation and stop (controller_instances.cpp) ---
  // Worker threads only. Progress goes to the report index (the stream id the
  // callers pass; none: the LDPlayer index) through _emit.
  //
  // The console's current record of `index`, remembered (see _remember_instance).
  // Raises RuntimeError "LDPlayer <index> was not found"; the console's
  // CommandError, ParseError and StopRequested pass. Blocks for one console run.
  std::shared_ptr<const LDInstance> _read_ldplayer_instance(std::int64_t index);
  // Emits "PREPARING · root and local ADB", then brings the instance to a booted,
  // rooted Android with a proven ADB target through the bounded recovery within a
  // 360 s command budget under `control` (none: a new control no Stop reaches), and
  // re-reads it. Without a console it does nothing. Every failure passes unchanged
  // (no re-read then). Takes no lock of its own; the caller holds the target lock.
  void _prepare_ldplayer_instance(std::int64_t index,
                                  std::optional<std::int64_t> stream_index = std::nullopt,
                                  RunControl* control = nullptr);
  // Stops the instance through the lifecycle helper within a 105 s command budget
  // (the thread's run control stays in force) under the shared ADB server lease,
  // re-reads it, and on every way out voids the index's proven ADB binding. The
  // helper's lines are emitted as "log" under the report index. Every failure
  // passes unchanged: ADBError (lease), ValueError, FileNotFoundError,
  // CommandError, TimeoutError (a hung helper), StopRequested, the re-read's.
  // Needs the console and the manager. One of instance_stops() while it runs.
  void _stop_ldplayer_instance(std::int64_t index,
                               std::optional<std::int64_t> report_index = std::nullopt);

  // --- Timer work of a worker (worker_timer_events.cpp, worker_scheduler.cpp) ---
  // run_autonomous_event over the process's delivered modules.
  static Json _run_autonomous_event(Vezer31Bot& bot, AutonomousPlanner& planner,
                                    const ScheduledEvent& event, P0Dispatcher p0_dispatcher = {});
  // run_autonomous_scheduler with the stream's waiting status.
  void _run_autonomous_scheduler(AutonomousPlanner& planner, RunControl& control,
                                 std::int64_t index, bool start_now);

  // --- Worker commands and the worker thread (the worker half) ---
  bool start(std::int64_t index, bool queued_only = false);
  std::map<std::int64_t, bool> start_many(const std::vector<std::int64_t>& indices);
  std::map<std::int64_t, bool> start_all();
  bool toggle_pause(std::int64_t index);
  bool resume(std::int64_t index);
  bool stop(std::int64_t index);
  std::map<std::int64_t, bool> stop_many(const std::vector<std::int64_t>& indices);
  // stop_many over values that int() converts: integers, texts of decimal digits
  // (blanks around allowed), numbers cut toward zero, booleans. Every value is
  // converted before the first stop: ValueError or TypeError (int()'s texts) from a
  // value that does not convert, and then no stream is stopped. `indices` is a list.
  std::map<std::int64_t, bool> stop_many(const Json& indices);
  std::map<std::int64_t, bool> stop_all();
  bool start_castle_creation(std::int64_t index, const Json& realm, const Json& count,
                             const Json& emails, const Json& inviter_id, const Json& reset_target,
                             bool ready_c8);
  // The stream worker's thread body (controller_worker.cpp): "RUNNING", the login
  // session, the bot, the work of the run's mode, one final status, the clean-up and
  // "finished". Catches everything.
  void _run_worker(const WorkerRecordPtr& record, const Settings& initial_settings,
                   const std::vector<SharedCastleTarget>& targets,
                   bool initial_full_pass_requested);
  void _autonomous_waiting(std::int64_t index, double due);
  // --- Start commands (controller_start.cpp) and the worker thread (controller_worker.cpp) ---
  // The queue and settings that a start hands to the worker; raises the value
  // errors of the start-time checks.
  struct StartPlan {
    std::shared_ptr<const Settings> settings;
    std::vector<SharedCastleTarget> targets;
  };
  std::optional<StartPlan> _prepare_start(std::int64_t index, bool queued_only);
  // Under the controller lock: resumes a live paused record whose final status is
  // not out; true when the stream has a live record (resumed or not).
  bool _resume_if_live(std::int64_t index);

  // --- Android sessions on LDPlayer instances (controller_android.cpp) ---
  // The turn of LDPlayer `index` (first come, first served across every stream
  // worker and job of this controller) and the use of the instance around `block`;
  // "RUNNING" for `stream_index` once both were left without failure. Worker
  // threads only. Raises what the turn, the use and `block` raise.
  void _android_session(std::int64_t index, RunControl& control, std::int64_t stream_index,
                        const std::function<void()>& block);

  // --- Castle-creation job (controller_castle_creation.cpp) ---
  // The job's thread body: runs the delivered castle creation on the LDPlayer
  // instance `emulator` inside the stream's Android session and ends with one final
  // status and "finished". Catches everything.
  void _run_castle_creation(const WorkerRecordPtr& record, std::int64_t emulator,
                            std::optional<std::int64_t> realm, std::int64_t count,
                            std::optional<std::vector<std::string>> emails,
                            std::optional<std::int64_t> inviter_id, bool ready_c8);

  // ===========================================================================
  // Fields set once at construction and never changed.
  // ===========================================================================

  // The settings store; never replaced (its own lock guards it).
  const std::shared_ptr<SettingsStore> settings;
  const bool stream_mode;
  // Always set.
  const std::shared_ptr<const Runner> runner;

  // Whether a settings file existed at construction; read by _initialize_streams.
  bool legacy_config() const noexcept { return _legacy_config; }

 private:
  friend AndroidSessions& controller_android_sessions(MultiEmulatorController& controller);
  // The worker body's steps (controller_worker.cpp).
  friend class StreamWorkerRun;

  // `given` with each empty step replaced by the system's own (controller_worker.cpp).
  WorkerSteps own_worker_steps(WorkerSteps given);
  // The castle-creation job's services over this controller (controller_castle_creation.cpp).
  std::shared_ptr<CastleCreationServices> own_castle_creation_services();

  // The castle-rename logic's view of this controller (controller_rename.cpp).
  CastleRenameContext rename_context();
  // The login caches' services, those of the modules built at first use when none
  // were given. Takes the controller lock.
  std::shared_ptr<const LoginCacheServices> login_caches();
  // Where delivered modules are imported and looked up.
  ModuleRegistry& modules() const;

  // Fields, in the order construction sets them. Guarded by `_lock` unless said.
  mutable ReentrantLock _lock;
  std::map<std::int64_t, WorkerRecordPtr> _workers;
  bool _shutdown_requested = false;
  std::map<std::int64_t, std::shared_ptr<const LDInstance>> _instances;
  EventSink _event_sink;
  const BotFactory _bot_factory;
  const std::shared_ptr<PacketSource> _packet_accounts;
  const LoginBootstrap _packet_bootstrap;
  const bool _legacy_config;
  // The seams; only the login caches' services are filled in later, at first use.
  ControllerServices services_;
  // The turn queues and sessions every Android session of this controller shares;
  // the session reaches the instance through the controller's own instance read,
  // preparation and stop.
  const std::shared_ptr<ControllerAndroidSessions> _android_sessions =
      make_controller_android_sessions(*this);

  // Publishes discovered tools: all three at once, from none to set, once.
  void publish_tools(ControllerTools tools);
  ControllerTools tools() const;
  // Clients and manager over the two programs discovery found.
  ControllerTools build_tools(const std::filesystem::path& console,
                              const std::filesystem::path& adb) const;
  // Stops and joins every live worker (destruction).
  void stop_and_join_workers();
  // _initialize_streams for a listing: an OSError is kept, not raised.
  void initialize_streams_for_listing();
  // The mark's end (InstanceStopMark's destructor).
  friend class InstanceStopMark;
  void end_instance_stop(std::uint64_t id, bool stopped) noexcept;
  // The instance stops of instance_stops(), by mark; guarded by `_lock`.
  std::vector<std::pair<std::uint64_t, InstanceStop>> instance_stops_;
  std::uint64_t next_instance_stop_ = 0;
  // The first stream table's last failed write, and whether it was taken. Guarded by
  // `_lock`.
  std::optional<StreamTableFailure> stream_table_failure_;
  bool stream_table_failure_taken_ = false;

  const ProtectCredential protect_;
  mutable std::mutex tools_mutex_;
  ControllerTools tools_;
};

}  // namespace zuv
