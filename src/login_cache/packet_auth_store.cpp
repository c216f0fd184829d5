// The store object: construction, the registry of open stores, the reader and the
// writer of the cache file.
#include "login_cache/packet_auth_store.hpp"

#include <algorithm>

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "login_cache/cache_file.hpp"
#include "login_cache/store_internals.hpp"
#include "modules/game_sessions.hpp"
#include "platform/data_protection.hpp"
#include "platform/files.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

const char* const kMalformedCache = "Unsupported or malformed Zuv auth cache";

const Json& required_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) throw KeyError(std::string("'") + name + "'");
  return *it;
}

bool is_non_empty_text(const Json& value) {
  return is_json_text(value) && !value.get_ref<const std::string&>().empty();
}

// A session row read back with only its own members, credentials in plain text.
Json loaded_session(platform::DataProtection& protection, const Json& value) {
  const char* const malformed = "Malformed cached game session";
  if (!is_json_dict(value)) throw ValueError(malformed);
  const Json host = member_or_null(value, "host");
  const Json cv = member_or_null(value, "cv");
  const Json sid = member_or_null(value, "sid");
  if (!is_non_empty_text(host) || !(is_json_int(cv) || is_json_text(cv)) ||
      !is_non_negative_whole(sid)) {
    throw ValueError(malformed);
  }
  Json token;
  try {
    token = unprotect_credential(protection, member_or_null(value, "token"));
  } catch (const ValueError&) {
    throw ValueError(malformed);
  }
  if (!is_non_empty_text(token)) throw ValueError(malformed);
  Json normal;
  try {
    normal = unprotect_credential(protection, member_or_null(value, "normal_user_token"));
  } catch (const ValueError&) {
    throw ValueError("Malformed cached session token");
  }
  if (!is_json_null(normal) && !is_json_text(normal)) {
    throw ValueError("Malformed cached session token");
  }
  return session_row(host, cv, sid, token, normal);
}

}  // namespace

bool is_non_negative_whole(const Json& value) {
  if (!is_json_int(value)) return false;
  if (const auto small = json_int64(value)) return *small >= 0;
  return json_int_text(value).front() != '-';
}

Json session_row(const Json& host, const Json& cv, const Json& sid, const Json& token,
                 const Json& normal_user_token) {
  Json row = Json::object();
  row["host"] = host;
  row["cv"] = cv;
  row["sid"] = sid;
  row["token"] = token;
  row["normal_user_token"] = normal_user_token;
  return row;
}

std::recursive_mutex& login_cache_lock() {
  // Never destroyed: stores may outlive any other static.
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::vector<PacketAuthStore*>& open_stores() {
  static auto* stores = new std::vector<PacketAuthStore*>;
  return *stores;
}

CastleRows* PacketAuthStore::CacheData::find_profiles(const std::string& key) {
  for (auto& [group, rows] : profiles) {
    if (group == key) return &rows;
  }
  return nullptr;
}

PacketAuthStore::PacketAuthStore(std::shared_ptr<const LoginCacheServices> services,
                                 std::optional<std::int64_t> index, std::optional<fs::path> path,
                                 bool stream, std::optional<std::string> stream_name)
    : services_(std::move(services)),
      scope_value_(std::make_unique<Json>()),
      data_(std::make_unique<CacheData>()) {
  if (stream_name) {
    if (!path) throw TypeError("A named stream's login cache needs its file");
    path_ = *path;
    scope_field_ = "stream_name";
    *scope_value_ = *stream_name;
  } else {
    if (!index) {
      throw TypeError(
          "int() argument must be a string, a bytes-like object or a real number, not "
          "'NoneType'");
    }
    if (path) {
      path_ = *path;
    } else if (stream) {
      path_ = stream_index_path(auth_store_path(*index).parent_path(), *index);
    } else {
      path_ = auth_store_path(*index);
    }
    scope_field_ = stream ? "stream_index" : "emulator_index";
    *scope_value_ = *index;
  }
  std::lock_guard<std::recursive_mutex> guard(login_cache_lock());
  _load();
  open_stores().push_back(this);
}

PacketAuthStore::~PacketAuthStore() {
  std::lock_guard<std::recursive_mutex> guard(login_cache_lock());
  auto& stores = open_stores();
  stores.erase(std::remove(stores.begin(), stores.end(), this), stores.end());
}

const Json& PacketAuthStore::scope_value() const noexcept {
  return *scope_value_;
}

std::optional<std::string> PacketAuthStore::load_error() const {
  std::lock_guard<std::recursive_mutex> guard(login_cache_lock());
  return load_error_;
}

bool PacketAuthStore::_matches_scope(const Json& document) const {
  const Json owner = member_or_null(document, scope_field_.c_str());
  if (scope_field_ == "stream_name") {
    return is_json_text(owner) &&
           services_->identity(owner.get_ref<const std::string&>()) ==
               services_->identity(scope_value_->get_ref<const std::string&>());
  }
  return is_json_int(owner) && json_int64(owner) == json_int64(*scope_value_);
}

void PacketAuthStore::_load(const std::optional<fs::path>& file) {
  const fs::path& source = file ? *file : path_;
  const bool own_file = source == path_;
  const auto failed = [&](std::string kind) {
    load_error_ = std::move(kind);
    if (own_file) own_file_unreadable_ = true;
  };
  Json document;
  try {
    document = read_cache_document(source);
  } catch (const FileNotFoundError&) {
    return;
  } catch (const OSError& e) {
    return failed(os_error_kind(e));
  } catch (const UnicodeDecodeError&) {
    return failed("UnicodeDecodeError");
  } catch (const UnicodeEncodeError&) {
    return failed("UnicodeEncodeError");
  } catch (const JsonDecodeError&) {
    return failed("JSONDecodeError");
  } catch (const ValueError&) {
    return failed("ValueError");
  } catch (const RuntimeError&) {
    return failed("RecursionError");
  }
  CacheData loaded;
  try {
    loaded = read_document(document);
  } catch (const KeyError&) {
    return failed("KeyError");
  } catch (const TypeError&) {
    return failed("TypeError");
  } catch (const ValueError&) {
    return failed("ValueError");
  }
  *data_ = std::move(loaded);
  load_error_.reset();
  if (own_file) own_file_unreadable_ = false;
}

PacketAuthStore::CacheData PacketAuthStore::read_document(const Json& document) const {
  if (!is_json_dict(document)) throw ValueError(kMalformedCache);
  const Json version = member_or_null(document, "version");
  const Json profiles = member_or_null(document, "profiles");
  const Json sessions = member_or_null(document, "sessions");
  if (!is_json_int(version) || json_int64(version) != STORE_VERSION || !_matches_scope(document) ||
      !is_json_dict(profiles) || !is_json_dict(sessions)) {
    throw ValueError(kMalformedCache);
  }
  const NameIdentity& identity = services_->identity;
  platform::DataProtection protection;
  CacheData out;
  out.login_template = _validate_template(member_or_null(document, "template"));

  for (const auto& [key, value] : profiles.items()) {
    if (!is_json_list(value)) throw ValueError("Malformed profile cache");
    CastleRows rows;
    for (const Json& element : value) {
      if (!is_json_dict(element)) throw ValueError("Malformed cached castle");
      const Json& email = required_member(element, "email");
      const Json& user_id = required_member(element, "user_id");
      const Json& realm = required_member(element, "realm");
      const Json& nickname = required_member(element, "nickname");
      Json castle_key;
      try {
        castle_key = unprotect_credential(protection, required_member(element, "au_k"));
      } catch (const KeyError&) {
        throw;
      } catch (const ValueError&) {
        throw ValueError("Malformed cached castle");
      }
      std::shared_ptr<const CastleLogin> row =
          services_->castle_row(email, user_id, realm, nickname, castle_key);
      if (!row) throw TypeError("The login module built no castle");
      if (identity(row->email()) != key) throw ValueError("Cached Gmail identity mismatch");
      rows.push_back(std::move(row));
    }
    out.profiles.emplace_back(key, std::move(rows));
  }

  for (const auto& [key, value] : sessions.items()) {
    out.sessions[key] = loaded_session(protection, value);
  }

  const Json tokens = member_or_null(document, "google_id_tokens");
  if (is_json_dict(tokens)) {
    for (const auto& [key, value] : tokens.items()) {
      if (!is_json_dict(value)) continue;
      try {
        const Json token = unprotect_credential(protection, member_or_null(value, "id_token"));
        out.tokens[identity(key)] = _google_id_token_row(identity, key, token);
      } catch (const ValueError&) {
        // A token that does not check out is dropped; the rest of the file loads.
      }
    }
  }
  return out;
}

void PacketAuthStore::_save() {
  platform::DataProtection protection;
  Json document = Json::object();
  document["version"] = STORE_VERSION;
  document[scope_field_] = *scope_value_;
  document["template"] = data_->login_template;
  Json profiles = Json::object();
  for (const auto& [key, rows] : data_->profiles) {
    Json list = Json::array();
    for (const auto& row : rows) {
      Json castle = Json::object();
      castle["email"] = row->email();
      castle["user_id"] = row->user_id();
      castle["realm"] = row->realm();
      castle["nickname"] = row->nickname();
      castle["au_k"] = protect_credential(protection, row->key());
      list.push_back(std::move(castle));
    }
    profiles[key] = std::move(list);
  }
  document["profiles"] = std::move(profiles);
  Json sessions = data_->sessions;
  for (auto& [key, row] : sessions.items()) {
    row["token"] = protect_credential(protection, row["token"]);
    row["normal_user_token"] = protect_credential(protection, row["normal_user_token"]);
  }
  document["sessions"] = std::move(sessions);
  Json tokens = data_->tokens;
  for (auto& [key, row] : tokens.items()) {
    row["id_token"] = protect_credential(protection, row["id_token"]);
  }
  document["google_id_tokens"] = std::move(tokens);
  const std::string bytes = cache_document_bytes(document);

  if (own_file_unreadable_) {
    // What could not be read may still hold credentials: keep it beside the cache.
    try {
      platform::rename_replace(path_, set_aside_path(path_, ".json.invalid"));
    } catch (const FileNotFoundError&) {
    }
    own_file_unreadable_ = false;
  }
  atomic_write(path_, bytes);
  load_error_.reset();
}

void PacketAuthStore::take_data(const PacketAuthStore& other) {
  *data_ = *other.data_;
}

}  // namespace zuv
