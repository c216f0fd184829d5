// The controller's castle-rename operations: the logic lives in
// castle_rename*.cpp over the part of the controller it needs.
#include <utility>

#include "workers/castle_rename.hpp"
#include "workers/controller.hpp"

namespace zuv {

// Each operation builds a fresh context from the controller's lock, settings store, paths and
// callbacks, then passes it to a free function that does the work. The context borrows raw
// pointers and its callbacks capture this, so it must not outlive the controller. Through it a
// rename reaches the workers' records and sends its events and settings notice back by way of
// _emit and settings_changed.
CastleRenameContext MultiEmulatorController::rename_context() {
  CastleRenameContext context;
  context.controller_lock = &_lock;
  context.settings = settings.get();
  context.accounts_path = accounts_path();
  context.timer_path = [this](std::int64_t index) { return _timer_path(index); };
  // Called under the controller lock, which guards every record of the table.
  context.for_each_worker = [this](const std::function<void(RenameWorkerView&)>& visit) {
    for (const auto& [index, record] : _workers) {
      if (!record) continue;
      // The targets go in by address, so a visitor's relabelling changes the record itself. The
      // sessions pointer is null until the worker has attached its packet sessions.
      RenameWorkerView view{record->active(), record->timers, &record->targets,
                            record->sessions.get()};
      visit(view);
    }
  };
  context.castle_renamed = [this](std::int64_t index, const std::string& old_label,
                                  const std::string& new_label) {
    // A pair is not a string, so _emit leaves the record's status and log alone and just passes
    // the event to the sink.
    _emit(index, "castle-renamed", WorkerMessage(std::pair(old_label, new_label)));
  };
  context.settings_changed = [this] { settings_changed(); };
  context.log = [this](std::int64_t index, const std::string& line) { _emit(index, "log", line); };
  return context;
}

std::tuple<Json, Json, bool> MultiEmulatorController::_castle_rename_config(
    const CastleProfile& profile, const std::string& nickname) {
  CastleRenameConfig config = castle_rename_config(rename_context(), profile, nickname);
  return {std::move(config.payload), std::move(config.accounts), config.found};
}

void MultiEmulatorController::validate_castle_rename(std::int64_t index,
                                                     const CastleProfile& profile,
                                                     const std::string& nickname, bool use_gems) {
  // The zuv:: prefix is needed: unqualified, the name would find this member function, which hides
  // the free one.
  zuv::validate_castle_rename(rename_context(), index, profile, nickname, use_gems);
}

void MultiEmulatorController::apply_castle_rename(std::int64_t index,
                                                  const std::shared_ptr<PacketSessions>& sessions,
                                                  const CastleProfile& profile,
                                                  const std::string& nickname) {
  // The raw pointer is borrowed for this call; the caller's shared_ptr keeps the sessions alive
  // meanwhile.
  zuv::apply_castle_rename(rename_context(), index, sessions.get(), profile, nickname);
}

void MultiEmulatorController::_recover_castle_renames() {
  recover_castle_renames(rename_context());
}

void MultiEmulatorController::_sync_castle_rename(std::int64_t index,
                                                  const std::shared_ptr<PacketSessions>& sessions,
                                                  const CastleProfile& profile,
                                                  const std::string& nickname) {
  sync_castle_rename(rename_context(), index, sessions.get(), profile, nickname);
}

}  // namespace zuv
