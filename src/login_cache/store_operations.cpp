// The operations the delivered login code calls on a store: the login template,
// castle profiles, resumable sessions and Google ID tokens.
#include <algorithm>
#include <mutex>

#include "core/json.hpp"
#include "login_cache/packet_auth_store.hpp"
#include "login_cache/store_internals.hpp"

namespace zuv {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

const char* const kOtherGmail = "Refusing to cache another Gmail account profile";

// The (user id, realm) pair that tells the castles of one Gmail apart.
bool same_castle(const CastleLogin& a, const CastleLogin& b) {
  return json_equal(a.user_id(), b.user_id()) && json_equal(a.realm(), b.realm());
}

bool expires_after(const Json& expires_at, double now) {
  if (const auto seconds = json_int64(expires_at)) {
    // long double holds every 64-bit integer exactly, as the comparison must.
    return static_cast<long double>(*seconds) > static_cast<long double>(now);
  }
  return is_json_int(expires_at) && json_int_text(expires_at).front() != '-';
}

}  // namespace

Json PacketAuthStore::template_() const {
  Guard guard(login_cache_lock());
  return data_->login_template;
}

void PacketAuthStore::set_template(const Json& login_template) {
  const Json reduced = _validate_template(login_template);
  Guard guard(login_cache_lock());
  if (json_equal(data_->login_template, reduced)) return;
  data_->login_template = reduced;
  _save();
}

CastleRows PacketAuthStore::profiles(std::string_view email) const {
  const std::string key = services_->identity(email);
  Guard guard(login_cache_lock());
  const CastleRows* rows = data_->find_profiles(key);
  return rows == nullptr ? CastleRows{} : *rows;
}

void PacketAuthStore::set_profiles(std::string_view email, CastleRows rows) {
  const NameIdentity& identity = services_->identity;
  const std::string key = identity(email);
  for (const auto& row : rows) {
    if (!row) throw TypeError("A castle profile is required");
    if (identity(row->email()) != key) throw ValueError(kOtherGmail);
  }
  Guard guard(login_cache_lock());
  CastleRows* stored = data_->find_profiles(key);
  if (stored != nullptr) {
    const auto drop_session = [&](const CastleLogin& castle) {
      data_->sessions.erase(_profile_key(identity, email, castle.user_id(), castle.realm()));
    };
    // Of several stored rows of one castle the later one counts.
    const auto stored_castle = [&](const CastleLogin& castle) -> const CastleLogin* {
      for (auto it = stored->rbegin(); it != stored->rend(); ++it) {
        if (same_castle(**it, castle)) return it->get();
      }
      return nullptr;
    };
    for (const auto& row : rows) {
      const CastleLogin* before = stored_castle(*row);
      if (before != nullptr && before->key() != row->key()) drop_session(*row);
    }
    for (const auto& before : *stored) {
      const bool kept = std::any_of(rows.begin(), rows.end(),
                                    [&](const auto& row) { return same_castle(*row, *before); });
      if (!kept) drop_session(*before);
    }
    *stored = std::move(rows);
  } else {
    data_->profiles.emplace_back(key, std::move(rows));
  }
  _save();
}

Json PacketAuthStore::session(const CastleLogin& profile) const {
  const std::string key =
      _profile_key(services_->identity, profile.email(), profile.user_id(), profile.realm());
  Guard guard(login_cache_lock());
  const auto it = data_->sessions.find(key);
  return it == data_->sessions.end() ? Json(nullptr) : *it;
}

void PacketAuthStore::set_session(const CastleLogin& profile, const Json& host, const Json& cv,
                                  const Json& sid, const Json& token,
                                  const Json& normal_user_token) {
  const auto non_empty_text = [](const Json& value) {
    return is_json_text(value) && !value.get_ref<const std::string&>().empty();
  };
  if (!non_empty_text(host) || !(is_json_int(cv) || is_json_text(cv)) ||
      !is_non_negative_whole(sid) || !non_empty_text(token) ||
      !(is_json_null(normal_user_token) || is_json_text(normal_user_token))) {
    throw ValueError("Invalid Zuv session cache entry");
  }
  Json row = session_row(host, cv, sid, token, normal_user_token);
  const std::string key =
      _profile_key(services_->identity, profile.email(), profile.user_id(), profile.realm());
  Guard guard(login_cache_lock());
  data_->sessions[key] = std::move(row);
  _save();
}

void PacketAuthStore::set_session(const CastleLogin& profile, const Json& host, const Json& cv,
                                  const Json& sid, const Json& token) {
  set_session(profile, host, cv, sid, token, Json(nullptr));
}

void PacketAuthStore::clear_session(const CastleLogin& profile) {
  const std::string key =
      _profile_key(services_->identity, profile.email(), profile.user_id(), profile.realm());
  Guard guard(login_cache_lock());
  data_->sessions.erase(key);
  _save();
}

std::optional<std::string> PacketAuthStore::google_id_token(std::string_view email) const {
  const std::string key = services_->identity(email);
  Guard guard(login_cache_lock());
  const auto it = data_->tokens.find(key);
  if (it == data_->tokens.end()) return std::nullopt;
  if (!expires_after((*it)["expires_at"], services_->now())) return std::nullopt;
  return (*it)["id_token"].get<std::string>();
}

void PacketAuthStore::set_google_id_token(std::string_view email, const std::string& token) {
  const Json row = _google_id_token_row(services_->identity, Json(std::string(email)), token);
  const std::string key = services_->identity(email);
  Guard guard(login_cache_lock());
  const auto it = data_->tokens.find(key);
  if (it != data_->tokens.end() && (*it)["id_token"] == row["id_token"] &&
      json_equal((*it)["expires_at"], row["expires_at"])) {
    return;
  }
  Json earlier = data_->tokens;
  data_->tokens[key] = row;
  try {
    _save();
  } catch (const OSError&) {
    data_->tokens = std::move(earlier);
    throw;
  }
}

}  // namespace zuv
