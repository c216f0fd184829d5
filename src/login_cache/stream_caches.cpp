// Stream-named caches: opening a stream's cache by its display name with the
// takeover of older files, keeping it across a stream rename, relabelling a castle
// in every cache of a folder, and the login of the current castle.
#include <cerrno>
#include <mutex>

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "login_cache/cache_file.hpp"
#include "login_cache/packet_auth_store.hpp"
#include "login_cache/store_internals.hpp"
#include "login_cache/verbatim_json.hpp"
#include "platform/files.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

bool ends_with_json(const std::string& name) {
  return name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0;
}

// The names in `directory` that end in ".json", in the folder's order; none for
// a missing folder.
std::vector<std::string> json_entries(const fs::path& directory) {
  std::vector<std::string> names;
  try {
    names = platform::list_dir(directory);
  } catch (const FileNotFoundError&) {
    return {};
  }
  std::erase_if(names, [](const std::string& name) { return !ends_with_json(name); });
  return names;
}

bool path_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

bool is_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

bool entry_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

std::optional<fs::path> resolved(const fs::path& path) {
  try {
    return platform::resolved_path(fs::absolute(path));
  } catch (const OSError&) {
    return std::nullopt;
  }
}

// Relabels the castle's rows in one parsed cache file; true when a row changed.
bool relabel(VerbatimJson& document, const Json& identity, const std::string& nickname) {
  if (document.kind != VerbatimJson::Kind::object) return false;
  const VerbatimJson* version = document.find("version");
  if (version == nullptr || !json_equal(version->value(), STORE_VERSION)) return false;
  VerbatimJson* profiles = document.find("profiles");
  if (profiles == nullptr || profiles->kind != VerbatimJson::Kind::object) return false;
  std::vector<VerbatimJson*> groups;
  if (identity[0].is_string()) groups.push_back(profiles->find(identity[0].get<std::string>()));
  groups.push_back(profiles->find(CURRENT_CASTLE_ACCOUNT));
  bool changed = false;
  for (VerbatimJson* group : groups) {
    if (group == nullptr || group->kind != VerbatimJson::Kind::array) continue;
    for (VerbatimJson& row : group->items) {
      if (row.kind != VerbatimJson::Kind::object) continue;
      const VerbatimJson* user_id = row.find("user_id");
      const VerbatimJson* realm = row.find("realm");
      if (!json_equal(user_id ? user_id->value() : Json(nullptr), identity[1]) ||
          !json_equal(realm ? realm->value() : Json(nullptr), identity[2])) {
        continue;
      }
      VerbatimJson* stored = row.find("nickname");
      if (stored != nullptr && stored->kind == VerbatimJson::Kind::string &&
          stored->text == nickname) {
        continue;
      }
      VerbatimJson label;
      label.kind = VerbatimJson::Kind::string;
      label.text = nickname;
      if (stored != nullptr) {
        *stored = std::move(label);
      } else {
        row.members.push_back({"nickname", std::move(label)});
      }
      changed = true;
    }
  }
  return changed;
}

}  // namespace

std::shared_ptr<PacketAuthStore> PacketAuthStore::for_stream(
    const std::shared_ptr<const LoginCacheServices>& services, const fs::path& directory,
    std::optional<std::int64_t> index, const std::string& name) {
  Guard guard(login_cache_lock());
  const fs::path named_file = _named_path(services->identity, directory, name);
  auto store = std::make_shared<PacketAuthStore>(services, index, named_file, false, name);
  if (path_exists(named_file)) return store;

  const std::string wanted = services->identity(name);
  std::vector<fs::path> matches;
  for (const std::string& entry : json_entries(directory)) {
    const fs::path file = directory / entry;
    Json document;
    try {
      document = read_cache_document(file);
    } catch (const std::exception&) {
      continue;  // unreadable or not JSON: not a cache of this stream
    }
    if (!is_json_dict(document)) continue;
    const auto owner = document.find("stream_name");
    if (owner != document.end() && owner->is_string() &&
        services->identity(owner->get_ref<const std::string&>()) == wanted) {
      matches.push_back(file);
    }
  }
  if (matches.size() > 1) {
    throw ValueError("Multiple Zuv authorization JSON files match stream \"" + name + "\"");
  }
  if (matches.size() == 1) {
    store->_load(matches.front());
    if (!store->load_error_) store->_save();
    return store;
  }
  if (!index) return store;

  const fs::path numbered_file = stream_index_path(directory, *index);
  PacketAuthStore numbered(services, index, numbered_file, true);
  store->load_error_ = numbered.load_error_;
  if (is_file(numbered_file) && !numbered.load_error_) {
    store->take_data(numbered);
    store->_save();
    fs::path legacy = numbered_file;
    legacy += ".legacy";
    if (!entry_exists(legacy)) platform::rename_replace(numbered_file, legacy);
  }
  return store;
}

void PacketAuthStore::copy_for_stream_name(const std::string& name) {
  Guard guard(login_cache_lock());
  const fs::path target = _named_path(services_->identity, path_.parent_path(), name);
  if (target == path_) return;
  const bool target_exists = path_exists(target);
  if (!target_exists && !is_file(path_)) return;
  std::optional<fs::path> set_aside;
  if (target_exists) {
    set_aside = set_aside_path(target, ".json.inactive");
    platform::rename_replace(target, *set_aside);
  }
  try {
    PacketAuthStore renamed(services_, std::nullopt, target, false, name);
    if (!load_error_) renamed.take_data(*this);
    renamed._save();
  } catch (const NotSyncedError&) {
    throw;  // the copy is in place under the new name
  } catch (...) {
    // Whatever stopped the save (the disk, the key, a text with no UTF-8 form),
    // the stream keeps the cache it had under that name.
    if (set_aside) platform::rename_replace(*set_aside, target);
    throw;
  }
}

std::optional<fs::path> PacketAuthStore::set_aside_stream_cache(const NameIdentity& identity,
                                                                const fs::path& directory,
                                                                const std::string& name) {
  Guard guard(login_cache_lock());
  const fs::path file = _named_path(identity, directory, name);
  if (!entry_exists(file)) return std::nullopt;
  const fs::path aside = set_aside_path(file, ".json.inactive");
  platform::rename_replace(file, aside);
  return aside;
}

void PacketAuthStore::rename_castle(const fs::path& directory, const CastleProfile& profile,
                                    const std::string& nickname) {
  const Json identity = profile.identity();
  if (!identity.is_array() || identity.size() != 3) {
    throw ValueError("A castle identity has three members");
  }
  // Refused before any file is touched: no cache could hold it.
  (void)encode_utf8_strict(nickname);
  Guard guard(login_cache_lock());
  // A cache whose folder sync failed holds the new name: the others are renamed too.
  NotSyncedWrites unsynced;
  for (const std::string& entry : json_entries(directory)) {
    const fs::path file = directory / entry;
    std::string bytes;
    try {
      bytes = platform::read_file(file);
    } catch (const OSError& e) {
      // A folder of that name is no cache file; any other failure ends the walk.
      if (e.error_number() == EISDIR) continue;
      throw;
    }
    VerbatimJson document;
    try {
      document = VerbatimJson::parse(decode_utf8_sig_strict(bytes));
    } catch (const ValueError&) {
      continue;  // not UTF-8, or not JSON
    } catch (const RuntimeError&) {
      continue;  // nested past the reader's limit
    }
    if (!relabel(document, identity, nickname)) continue;
    std::string text;
    try {
      text = std::string(encode_utf8_strict(document.dump())) + "\n";
    } catch (const UnicodeEncodeError&) {
      continue;  // a lone surrogate escaped in the file: no readable cache either
    }
    unsynced.run([&] { atomic_write(file, text); });
    const std::optional<fs::path> rewritten = resolved(file);
    for (PacketAuthStore* store : open_stores()) {
      if (rewritten && resolved(store->path_) == rewritten) store->_load();
    }
  }
  unsynced.rethrow();
}

void PacketAuthStore::set_current_castle(const Json& login_template,
                                         std::shared_ptr<const CastleLogin> profile) {
  const Json reduced = _validate_template(login_template);
  Guard guard(login_cache_lock());
  data_->login_template = reduced;
  set_profiles(CURRENT_CASTLE_ACCOUNT, CastleRows{std::move(profile)});
}

}  // namespace zuv
