// The rename journal, the propagation of a confirmed rename to every copy of
// the castle's nickname, and the replay of journals a crash left behind.
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "catalogs/construction_store.hpp"
#include "core/atomic_write.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "login_cache/packet_auth_store.hpp"
#include "platform/files.hpp"
#include "settings/account_store.hpp"
#include "settings/settings_store.hpp"
#include "workers/castle_rename.hpp"
#include "workers/timer_registry.hpp"

namespace zuv {

namespace fs = std::filesystem;

namespace {

using ControllerGuard = std::lock_guard<ReentrantLock>;

constexpr std::string_view kJournalInfix = ".rename-";
constexpr std::string_view kJsonSuffix = ".json";

void done(const CastleRenameContext& context, RenameStep step) {
  if (context.after_step) context.after_step(step);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A journal name part: the decimal text of an integer, or a text of ASCII digits.
std::optional<std::string> name_part(const Json& value) {
  if (is_json_int(value)) return json_int_text(value);
  if (value.is_string() && all_ascii_digits(value.get_ref<const std::string&>())) {
    return value.get<std::string>();
  }
  return std::nullopt;
}

// The names in `folder`, in its order; none when it does not exist.
std::vector<std::string> folder_names(const fs::path& folder) {
  try {
    return platform::list_dir(folder);
  } catch (const FileNotFoundError&) {
    return {};
  }
}

// The registry index a timer file's name gives: "stream-<n>.json" or
// "ldplayer-<n>.json" with decimal digits only; none for any other name.
std::optional<std::int64_t> timer_file_index(std::string_view name) {
  if (!ends_with(name, kJsonSuffix)) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - kJsonSuffix.size());
  const std::size_t dash = stem.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view kind = stem.substr(0, dash);
  const std::string_view number = stem.substr(dash + 1);
  if ((kind != "stream" && kind != "ldplayer") || !all_decimal(number)) return std::nullopt;
  return parse_int(number).value;  // none past 64 bits: no registry of ours
}

// One spelling per file, so that a worker's registry is found under the path
// the folder listing gives.
fs::path normalised(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  if (error) return path.lexically_normal();
  return canonical;
}

// Every timer file of `folder` moves the castle's events to the new label; a
// running worker's registry is changed through its own object.
void relabel_timer_files(const CastleRenameContext& context, const fs::path& folder,
                         const std::string& old_label, const std::string& new_label) {
  std::map<fs::path, std::shared_ptr<EventRegistry>> active_timers;
  // A file whose folder sync failed holds the new label: the others are relabelled too.
  NotSyncedWrites unsynced;
  context.for_each_worker([&](RenameWorkerView& worker) {
    if (worker.active && worker.timers) {
      active_timers.emplace(normalised(worker.timers->path()), worker.timers);
    }
  });
  for (const std::string& name : folder_names(folder)) {
    const std::optional<std::int64_t> index = timer_file_index(name);
    if (!index) continue;
    const fs::path file = folder / name;
    std::shared_ptr<EventRegistry> registry;
    if (const auto found = active_timers.find(normalised(file)); found != active_timers.end()) {
      registry = found->second;
    } else {
      registry = std::make_shared<EventRegistry>(*index, file);
    }
    unsynced.run([&] { registry->rename_target(old_label, new_label); });
  }
  unsynced.rethrow();
}

// A member of a replayed journal; a missing one, or one of the wrong kind, is a
// value error the callers report.
const Json& member(const Json& journal, const char* key, const fs::path& path) {
  const auto found = journal.find(key);
  if (found == journal.end()) {
    throw ValueError("Castle rename journal " + path.string() + " has no \"" + key + "\"");
  }
  return *found;
}

std::string text_member(const Json& journal, const char* key, const fs::path& path) {
  const Json& value = member(journal, key, path);
  if (!value.is_string()) {
    throw ValueError("Castle rename journal " + path.string() + " holds an invalid \"" + key +
                     "\"");
  }
  return value.get<std::string>();
}

// Refuses a journal holding text with no UTF-8 form (a lone surrogate): no
// commit could ever store it, so it would block every replay.
void require_encodable(const Json& journal) {
  DumpOptions options;
  options.ensure_ascii = false;
  (void)encode_utf8_strict(json_dumps(journal, options));
}

// What cannot be read blocks every start, so the refusal names the file the user
// has to repair or remove. Called inside the handler of `error`, which it keeps.
[[noreturn]] void refuse_journal(const fs::path& path, const std::exception& error) {
  std::throw_with_nested(
      ValueError("Cannot read castle rename journal " + path.string() + ": " + error.what()));
}

Json read_journal(const fs::path& path) {
  const std::string bytes = platform::read_file(path);
  try {
    Json journal = json_loads(decode_utf8_strict(bytes));
    require_encodable(journal);
    return journal;
  } catch (const ValueError& e) {
    refuse_journal(path, e);
  } catch (const RuntimeError& e) {
    refuse_journal(path, e);  // nested past the reader's limit: damaged like any other
  }
}

void replay_journal(const CastleRenameContext& context, const fs::path& path) {
  const Json journal = read_journal(path);
  if (!journal.is_object()) {
    throw ValueError("Castle rename journal " + path.string() + " is not an object");
  }
  const std::string email = text_member(journal, "email", path);
  const Json& user_id = member(journal, "user_id", path);
  const Json& realm = member(journal, "realm", path);
  const std::string old_name = text_member(journal, "old_name", path);
  const std::string new_name = text_member(journal, "new_name", path);
  const std::optional<std::int64_t> index = json_int64(member(journal, "index", path));
  if (!index) {
    throw ValueError("Castle rename journal " + path.string() + " holds an invalid \"index\"");
  }
  const RenameProfile profile(email, old_name, Json::array({name_identity(email), user_id, realm}));
  sync_castle_rename(context, *index, nullptr, profile, new_name);
  platform::remove_file(path);
}

}  // namespace

RenameProfile::RenameProfile(std::string email, std::string nickname, Json identity)
    : email_(std::move(email)), nickname_(std::move(nickname)), identity_(std::move(identity)) {}

fs::path castle_rename_journal_path(const fs::path& settings_path, const Json& realm,
                                    const Json& user_id) {
  const std::optional<std::string> realm_part = name_part(realm);
  const std::optional<std::string> user_part = name_part(user_id);
  if (!realm_part || !user_part) {
    throw ValueError("A castle rename needs a numeric realm and user id");
  }
  fs::path name = settings_path.filename();
  name += std::string(kJournalInfix) + *realm_part + "-" + *user_part + std::string(kJsonSuffix);
  return settings_path.parent_path() / name;
}

std::string castle_rename_journal_text(const CastleProfile& profile, const std::string& nickname,
                                       std::int64_t index) {
  const Json identity = castle_identity(profile);
  Json journal = Json::object();
  journal["email"] = profile.email();
  journal["user_id"] = identity[1];
  journal["realm"] = identity[2];
  journal["old_name"] = profile.nickname();
  journal["new_name"] = nickname;
  journal["index"] = index;
  require_encodable(journal);
  return json_dumps(journal);
}

void apply_castle_rename(const CastleRenameContext& context, std::int64_t index,
                         PacketSessions* sessions, const CastleProfile& profile,
                         const std::string& nickname) {
  const Json identity = castle_identity(profile);
  const fs::path journal =
      castle_rename_journal_path(context.settings->path(), identity[2], identity[1]);
  const std::string text = castle_rename_journal_text(profile, nickname, index);
  const ControllerGuard controller(*context.controller_lock);
  // A journal whose folder sync failed is in place, and the propagation's syncs
  // make its folder durable.
  NotSyncedWrites journal_unsynced;
  journal_unsynced.run([&] { atomic_write(journal, text); });
  done(context, RenameStep::journal_written);
  try {
    sync_castle_rename(context, index, sessions, profile, nickname);
  } catch (const NotSyncedError& error) {
    // The new name is in every file, but a power cut may bring an old one back: the
    // journal stays for the next replay to write them again. The game has the name.
    if (context.log) {
      context.log(index, std::string("Change Lord Name: the new name was saved, but may not "
                                     "survive a power cut: ") +
                             error.what());
    }
    return;
  }
  platform::remove_file(journal);
  done(context, RenameStep::journal_removed);
}

void sync_castle_rename(const CastleRenameContext& context, std::int64_t index,
                        PacketSessions* sessions, const CastleProfile& profile,
                        const std::string& nickname) {
  const std::string old_label = castle_target_label(profile.email(), profile.nickname());
  const std::string new_label = castle_target_label(profile.email(), nickname);
  const std::string old_key = name_identity(old_label);
  const Json identity = castle_identity(profile);
  const fs::path folder = context.settings->path().parent_path();
  // A file whose folder sync failed holds the new name: every other copy follows it.
  NotSyncedWrites unsynced;
  {
    const ControllerGuard controller(*context.controller_lock);
    const std::lock_guard store(context.settings->mutex());
    const std::lock_guard accounts(account_data_lock());

    const CastleRenameConfig config = castle_rename_config(context, profile, nickname);
    unsynced.run([&] {
      if (context.commit) {
        context.commit(config);
      } else {
        commit_castle_rename(*context.settings, config);
      }
    });
    done(context, RenameStep::committed);

    fs::path caches = folder / "packet-auth";
    if (sessions != nullptr) {
      if (const std::shared_ptr<PacketAuthStore> store_of = sessions->auth_store()) {
        caches = store_of->path().parent_path();
      }
    }
    unsynced.run([&] { PacketAuthStore::rename_castle(caches, profile, nickname); });
    done(context, RenameStep::login_caches);

    unsynced.run([&] {
      ConstructionStore(context.construction_root)
          .rename_snapshot(identity[1], identity[2], nickname);
    });
    done(context, RenameStep::construction);

    unsynced.run([&] {
      relabel_timer_files(context, context.timer_path(index).parent_path(), old_label, new_label);
    });
    done(context, RenameStep::timers);

    context.for_each_worker([&](RenameWorkerView& worker) {
      if (worker.targets != nullptr) {
        for (const std::shared_ptr<CastleTarget>& target : *worker.targets) {
          if (target &&
              name_identity(castle_target_label(target->email, target->castle)) == old_key) {
            target->castle = nickname;
          }
        }
      }
      if (worker.sessions != nullptr && worker.sessions != sessions) {
        worker.sessions->rename_castle(profile, nickname);
      }
    });
    done(context, RenameStep::workers);

    if (sessions != nullptr) sessions->rename_castle(profile, nickname);
    done(context, RenameStep::sessions);
  }
  context.castle_renamed(index, old_label, new_label);
  context.settings_changed();
  done(context, RenameStep::announced);
  unsynced.rethrow();
}

void recover_castle_renames(const CastleRenameContext& context) {
  const ControllerGuard controller(*context.controller_lock);
  const fs::path& settings_path = context.settings->path();
  // Matched by the literal name: the settings file's name may hold any character.
  const std::string prefix = settings_path.filename().string() + std::string(kJournalInfix);
  const fs::path folder = settings_path.parent_path();
  std::vector<fs::path> journals;
  for (const std::string& name : folder_names(folder.empty() ? fs::path(".") : folder)) {
    if (name.size() >= prefix.size() + kJsonSuffix.size() && name.starts_with(prefix) &&
        ends_with(name, kJsonSuffix)) {
      journals.push_back(folder / name);
    }
  }
  // A replay whose files are in place but not synced keeps its journal; the next
  // journals are still replayed.
  NotSyncedWrites unsynced;
  for (const fs::path& journal : journals)
    unsynced.run([&] { replay_journal(context, journal); });
  unsynced.rethrow();
}

}  // namespace zuv
