// A castle's rename in the game, followed by every stored copy of its nickname:
// the pre-check the bot runs before it asks the game, and, once the game has
// confirmed, the propagation to the settings and accounts files, the login
// caches, the construction snapshot, the timer files and the running workers.
//
// The propagation is made crash-safe by a small journal beside the settings
// file ("<settings name>.rename-<realm>-<user id>.json"), written before any
// copy changes and deleted after the last step succeeded; a journal left
// behind is replayed in full. Every step only moves the old label to the new
// one, so a replay after a partial run ends where a clean run ends.
//
// These are operations of the controller, written over the narrow part of it
// they need (CastleRenameContext) so that they can be tested on their own.
//
// Locking, in this order and never another: the controller lock, the settings
// store's lock, the accounts lock; inside them, each taken and released by the
// callee, the configuration journal's lock (the commit), the login cache lock,
// the construction store lock and one timer registry's lock at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/reentrant_lock.hpp"
#include "modules/game_sessions.hpp"
#include "settings/account_queues.hpp"

namespace zuv {

class EventRegistry;
class Settings;
class SettingsStore;

// A castle profile of plain values: what a journal replay rebuilds.
class RenameProfile final : public CastleProfile {
 public:
  // `identity` is (name identity of the Gmail address, user id, realm).
  RenameProfile(std::string email, std::string nickname, Json identity);
  std::string email() const override { return email_; }
  std::string nickname() const override { return nickname_; }
  Json identity() const override { return identity_; }

 private:
  std::string email_;
  std::string nickname_;
  Json identity_;
};

// The settings and accounts as they would be once the castle carries its new
// nickname, computed on private copies.
struct CastleRenameConfig {
  // The settings state in the settings file's shape; "global" is the plain map
  // of `global`.
  Json payload;
  // The rewritten global profile, validated as a complete profile.
  std::shared_ptr<const Settings> global;
  // The accounts data as rewritten.
  Json accounts;
  // Whether the castle was found in the "castles" of an account of its Gmail
  // address; false is no error.
  bool found = false;
};

// One worker record as the propagation sees it, handed out while the
// controller lock is held. `targets` and `sessions` may be null.
struct RenameWorkerView {
  bool active = false;
  std::shared_ptr<EventRegistry> timers;
  // Changed in place, under the controller lock.
  const std::vector<std::shared_ptr<CastleTarget>>* targets = nullptr;
  PacketSessions* sessions = nullptr;
};

// The steps of a propagation, in order; a test names one to fail right after it.
enum class RenameStep {
  journal_written,
  committed,
  login_caches,
  construction,
  timers,
  workers,
  sessions,
  announced,
  journal_removed,
};

// What the rename operations use of the controller.
struct CastleRenameContext {
  // The controller's re-entrant lock.
  ReentrantLock* controller_lock = nullptr;
  SettingsStore* settings = nullptr;
  // "gmail-castle-accounts.json" beside the settings file.
  std::filesystem::path accounts_path;
  // Commits the rewritten settings and accounts; commit_castle_rename when
  // empty. Called with the store's lock and the accounts lock held.
  std::function<void(const CastleRenameConfig&)> commit;
  // The construction progress store's folder; its default root when empty.
  std::optional<std::filesystem::path> construction_root;
  // The timer registry file of a stream; the folder of stream `index`'s file
  // holds the timer files a rename relabels.
  std::function<std::filesystem::path(std::int64_t index)> timer_path;
  // Calls `visit` for every worker record, active or finished, in the worker
  // table's order. Called with the controller lock held.
  std::function<void(const std::function<void(RenameWorkerView&)>& visit)> for_each_worker;
  // The "castle-renamed" event: (stream id, old label, new label). Must only
  // hand the event over: it is called with the controller lock held.
  std::function<void(std::int64_t index, const std::string& old_label,
                     const std::string& new_label)>
      castle_renamed;
  // Wakes the settings-aware waits of the active workers.
  std::function<void()> settings_changed;
  // A line for stream `index`'s run log. Called with the controller lock held: it
  // must only hand the line over. Empty: the line is dropped.
  std::function<void(std::int64_t index, const std::string& line)> log;
  // Test seam: called after each step; what it raises fails the step.
  std::function<void(RenameStep)> after_step;
};

// The profile's identity (Gmail key, user id, realm); raises ValueError "A
// castle identity has three members" for anything but a list of three.
Json castle_identity(const CastleProfile& profile);

// The path of a castle's rename journal beside the settings file: its name,
// ".rename-", the realm, "-", the user id and ".json". Realm and user id must
// each be an integer or a text of ASCII digits; anything else raises
// ValueError "A castle rename needs a numeric realm and user id" and nothing
// is written. Pure.
std::filesystem::path castle_rename_journal_path(const std::filesystem::path& settings_path,
                                                 const Json& realm, const Json& user_id);

// The journal's text: one line {"email", "user_id", "realm", "old_name",
// "new_name", "index"}, every non-ASCII character escaped. Raises
// UnicodeEncodeError for a text with no UTF-8 form (a lone surrogate), which no
// commit could store. Pure.
std::string castle_rename_journal_text(const CastleProfile& profile, const std::string& nickname,
                                       std::int64_t index);

// Computes, on private copies, the settings payload and the accounts data as
// they would be with the castle of `profile` named `nickname`; stores nothing.
// Reads the accounts file (which may replay a pending configuration journal).
// Raises ValueError "The new nickname already has a castle binding in these
// settings", AccountDataError (reading or validating the accounts) and the
// global profile's field rules. Call it holding the store's lock and then the
// accounts lock.
CastleRenameConfig castle_rename_config(const CastleRenameContext& context,
                                        const CastleProfile& profile, const std::string& nickname);

// Commits the rewritten settings and accounts together as a complete bundle
// (commit_config_bundle): both files through the configuration journal, then
// the store takes the state over without writing again. Raises what that
// commit raises. Call it holding the store's lock and then the accounts lock.
void commit_castle_rename(SettingsStore& settings, const CastleRenameConfig& config);

// The pre-check the bot runs before it asks the game to rename: the stream's
// effective settings still ask for exactly this rename with this payment, and
// the rewrite succeeds. Returns normally or raises ValueError "Change Lord Name
// payment or module setting changed before the request", "The configured
// Change Lord Name entry changed before the request", "The castle is no
// longer configured in Gmail & Castles", or what the rewrite raises. Stores
// nothing. Takes the store's lock and then the accounts lock, never the
// controller lock.
void validate_castle_rename(const CastleRenameContext& context, std::int64_t index,
                            const CastleProfile& profile, const std::string& nickname,
                            bool use_gems);

// After the game confirmed the rename: writes the castle's journal, propagates
// the new nickname to every copy and deletes the journal, all under the
// controller lock. The first failure ends it and passes up; after the journal
// was written it stays for a replay. A propagation whose files are in place but
// not synced (NotSyncedError) returns normally: the game has the name, the line
// "Change Lord Name: the new name was saved, but may not survive a power cut:
// <error>" goes to the stream's log and the journal stays for a replay. `sessions`
// may be null.
void apply_castle_rename(const CastleRenameContext& context, std::int64_t index,
                         PacketSessions* sessions, const CastleProfile& profile,
                         const std::string& nickname);

// The propagation itself, shared by apply and the replay. Takes the controller
// lock, the store's lock and the accounts lock; announces the rename and wakes
// the workers after releasing the last two. A step's NotSyncedError (its files in
// place) lets the later steps run and is raised after the announcement.
void sync_castle_rename(const CastleRenameContext& context, std::int64_t index,
                        PacketSessions* sessions, const CastleProfile& profile,
                        const std::string& nickname);

// Replays every rename journal beside the settings file, in the folder's
// order, deleting each after its propagation. The first failure ends it: that
// journal and those after it stay. A propagation's NotSyncedError keeps that
// journal only, and is raised after the others. A journal that is not UTF-8 JSON (empty,
// damaged, nested past the reader's limit, holding a lone surrogate), is not an
// object or lacks a member (or holds one of the wrong kind) raises ValueError
// naming the journal's path. Holds the controller lock throughout.
void recover_castle_renames(const CastleRenameContext& context);

}  // namespace zuv
