// Construction, the tools (console client, ADB client, emulator manager), the
// LDPlayer inventory and the one-time creation of the stream table.
#include "workers/controller.hpp"
#include "workers/controller_keys.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "android/adb_client.hpp"
#include "core/atomic_write.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/runner.hpp"
#include "ldplayer/discovery.hpp"
#include "ldplayer/instance_list.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "login_cache/cache_file.hpp"
#include "login_cache/login_cache_services.hpp"
#include "modules/module_registry.hpp"
#include "platform/data_protection.hpp"
#include "platform/folders.hpp"
#include "platform/process_info.hpp"
#include "settings/account_lists.hpp"
#include "settings/account_store.hpp"
#include "settings/settings_store.hpp"
#include "targets/emulator_manager.hpp"
#include "targets/target_clients.hpp"
#include "workers/timer_registry.hpp"

namespace zuv {

namespace {

std::shared_ptr<SettingsStore> given_or_loaded(std::shared_ptr<SettingsStore> settings) {
  if (settings) return settings;
  return std::shared_ptr<SettingsStore>(SettingsStore::load());
}

BotFactory given_or_delivered(BotFactory factory) {
  if (factory) return factory;
  // The delivered bot is imported at each call, never at construction.
  return [](BotArguments arguments) {
    return default_bot_factory(process_modules(), std::move(arguments));
  };
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// The runner: the given one, else the manager console client's (a manager given),
// else a new one journaling into this process's evidence folder.
std::shared_ptr<const Runner> choose_runner(const MultiEmulatorControllerOptions& options) {
  if (options.runner) return options.runner;
  if (options.manager && options.manager->ld) {
    // Share the console client's runner for as long as the client lives.
    const auto& ld = options.manager->ld;
    return std::shared_ptr<const Runner>(ld, &ld->runner());
  }
  RunnerOptions runner_options;
  runner_options.timeout = 20.0;
  runner_options.evidence_dir = MultiEmulatorController::_evidence_dir();
  return std::make_shared<const Runner>(runner_options);
}

// The current user's protection of a legacy login cache's credentials.
ProtectCredential user_protection() {
  return [](const std::string& plain) {
    platform::DataProtection protection;
    return protect_credential(protection, Json(plain));
  };
}

// An emulator manager over the two clients. The manager's adapters refer to the
// clients; each adapter keeps its client alive for as long as it lives.
std::shared_ptr<EmulatorManager> manager_over(const std::shared_ptr<LDConsoleClient>& ld,
                                              const std::shared_ptr<ADBClient>& adb) {
  auto console_adapter = console_access(*ld);
  auto adb_adapter = adb_access(*adb);
  std::shared_ptr<ConsoleAccess> console_kept(console_adapter.get(),
                                              [console_adapter, ld](ConsoleAccess*) {});
  std::shared_ptr<AdbAccess> adb_kept(adb_adapter.get(), [adb_adapter, adb](AdbAccess*) {});
  return std::make_shared<EmulatorManager>(std::move(console_kept), std::move(adb_kept));
}

}  // namespace

MultiEmulatorController::MultiEmulatorController(std::shared_ptr<SettingsStore> settings_,
                                                 Options options)
    : settings(given_or_loaded(std::move(settings_))),
      stream_mode(options.stream_mode),
      runner(choose_runner(options)),
      _bot_factory(given_or_delivered(std::move(options.bot_factory))),
      _packet_accounts(std::move(options.packet_accounts)),
      _packet_bootstrap(std::move(options.packet_bootstrap)),
      _legacy_config(file_exists(settings->path())),
      services_(std::move(options.services)),
      protect_(options.protect_credential ? std::move(options.protect_credential)
                                          : user_protection()) {
  services_.worker_steps = own_worker_steps(std::move(services_.worker_steps));
  if (!services_.castle_creation_services)
    services_.castle_creation_services = own_castle_creation_services();
  set_event_sink(std::move(options.event_sink));
  for (auto& instance : options.instances) {
    if (instance) _instances[instance->index()] = std::move(instance);
  }
  if (options.manager) {
    tools_ = std::move(*options.manager);
    return;
  }
  if (options.ld) {
    auto adb =
        std::make_shared<ADBClient>(options.ld->executable().parent_path() / "adb.exe", runner);
    tools_ = ControllerTools{options.ld, adb, manager_over(options.ld, adb)};
    return;
  }
  try {
    const DiscoveredTools found = discover(std::nullopt, std::nullopt, runner.get());
    tools_ = build_tools(found.ldconsole, found.adb);
  } catch (const ZuvError&) {
    if (!stream_mode) throw;
    // The tools stay missing; the first refresh whose discovery succeeds makes them.
  }
}

MultiEmulatorController::~MultiEmulatorController() {
  stop_and_join_workers();
}

ControllerTools MultiEmulatorController::build_tools(const std::filesystem::path& console,
                                                     const std::filesystem::path& adb) const {
  ControllerTools made;
  made.ld = std::make_shared<LDConsoleClient>(console, runner);
  made.adb = std::make_shared<ADBClient>(adb, runner);
  made.manager = manager_over(made.ld, made.adb);
  return made;
}

std::filesystem::path MultiEmulatorController::_evidence_dir() {
  return platform::user_data_dir() / "multi-emulator" /
         ("process-" + std::to_string(platform::current_process_id())) / "commands";
}

ModuleRegistry& MultiEmulatorController::modules() const {
  return services_.modules ? *services_.modules : process_modules();
}

std::shared_ptr<const LoginCacheServices> MultiEmulatorController::login_caches() {
  const std::lock_guard guard(_lock);
  if (!services_.login_cache_services)
    services_.login_cache_services = login_cache_services(modules());
  return services_.login_cache_services;
}

std::filesystem::path MultiEmulatorController::accounts_path() const {
  return settings->path().parent_path() / std::string(kAccountsFileName);
}

// --- Tools ------------------------------------------------------------------

void MultiEmulatorController::publish_tools(ControllerTools made) {
  const std::lock_guard guard(tools_mutex_);
  if (tools_.ld) return;  // never replaced once set
  tools_ = std::move(made);
}

ControllerTools MultiEmulatorController::tools() const {
  const std::lock_guard guard(tools_mutex_);
  return tools_;
}

std::shared_ptr<LDConsoleClient> MultiEmulatorController::ld() const {
  return tools().ld;
}
std::shared_ptr<ADBClient> MultiEmulatorController::adb() const {
  return tools().adb;
}
std::shared_ptr<EmulatorManager> MultiEmulatorController::manager() const {
  return tools().manager;
}

// --- Inventory --------------------------------------------------------------

std::vector<std::shared_ptr<const LDInstance>> MultiEmulatorController::instances() const {
  const std::lock_guard guard(_lock);
  std::vector<std::shared_ptr<const LDInstance>> result;
  result.reserve(_instances.size());
  for (const auto& [index, record] : _instances)
    result.push_back(record);
  return result;
}

std::vector<std::shared_ptr<const LDInstance>> MultiEmulatorController::refresh_instances() {
  std::map<std::int64_t, std::shared_ptr<const LDInstance>> before;
  {
    const std::lock_guard guard(_lock);
    before = _instances;
  }
  std::vector<LDInstance> found;
  ControllerTools current;
  try {
    current = tools();
    if (!current.ld) {
      const DiscoveredTools programs = discover(std::nullopt, std::nullopt, runner.get());
      publish_tools(build_tools(programs.ldconsole, programs.adb));
      current = tools();
    }
    found = current.ld->instances();
  } catch (...) {
    // The stream table is still due; its own failure takes the listing's place.
    initialize_streams_for_listing();
    throw;
  }
  {
    const std::lock_guard guard(_lock);
    const bool no_active_workers = std::none_of(
        _workers.begin(), _workers.end(), [](const auto& entry) { return entry.second->active(); });
    if (no_active_workers && current.manager) current.manager->resolver().clear_conflicts();
    std::map<std::int64_t, std::shared_ptr<const LDInstance>> refreshed;
    for (auto& instance : found) {
      const std::int64_t index = instance.index();
      refreshed[index] = std::make_shared<const LDInstance>(std::move(instance));
    }
    // A record stored by another thread since the snapshot is fresher than the
    // listing: keep it. Identity, not value, tells which ones those are.
    for (const auto& [index, record] : _instances) {
      const auto old = before.find(index);
      if (old == before.end() || old->second != record) refreshed[index] = record;
    }
    _instances = std::move(refreshed);
    initialize_streams_for_listing();
    return instances();
  }
}

// --- Stream table -----------------------------------------------------------

void MultiEmulatorController::_initialize_streams() {
  const std::lock_guard guard(_lock);
  if (!stream_mode || settings->streams().has_value()) return;
  Json accounts = Json::object();
  try {
    const Json data = load_account_data(accounts_path());
    if (const auto found = data.find("emulators"); found != data.end() && found->is_object())
      accounts = *found;
  } catch (const AccountDataError&) {
    // An unreadable accounts file counts as one without queues.
  }
  std::set<std::int64_t> indices;
  const Json overrides = settings->overrides();
  for (const auto& [key, value] : overrides.items())
    indices.insert(stream_key_number(key));
  for (const auto& [key, value] : accounts.items())
    indices.insert(stream_key_number(key));
  if (_legacy_config || !indices.empty()) {
    for (const auto& [index, record] : _instances)
      indices.insert(index);
  }
  // A copy or the table whose folder sync failed is in place: the rest still goes on.
  NotSyncedWrites unsynced;
  const Json table = migrate_streams(settings->path().parent_path(),
                                     std::vector<std::int64_t>(indices.begin(), indices.end()),
                                     protect_, &unsynced);
  unsynced.run([&] { settings->set_streams(table); });
  unsynced.rethrow();
}

void MultiEmulatorController::initialize_streams_for_listing() {
  const std::lock_guard guard(_lock);
  try {
    _initialize_streams();
  } catch (const OSError& error) {
    // The list is still worth showing; the save that was not made, or made without
    // its sync, is told once.
    const StreamTableFailure failure{error.what(),
                                     dynamic_cast<const NotSyncedError*>(&error) != nullptr};
    if (stream_table_failure_ != failure) {
      stream_table_failure_ = failure;
      stream_table_failure_taken_ = false;
    }
    return;
  }
  // The table is there: what is left to tell is only a save made without its sync.
  if (stream_table_failure_ && !(stream_table_failure_->saved && !stream_table_failure_taken_))
    stream_table_failure_.reset();
}

std::optional<StreamTableFailure> MultiEmulatorController::take_stream_table_failure() {
  const std::lock_guard guard(_lock);
  if (!stream_table_failure_ || stream_table_failure_taken_) return std::nullopt;
  stream_table_failure_taken_ = true;
  return stream_table_failure_;
}

void MultiEmulatorController::_check_stream_access() {
  _initialize_streams();
}

}  // namespace zuv
