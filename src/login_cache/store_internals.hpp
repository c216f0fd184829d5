// What the store's source files share; not for callers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "login_cache/packet_auth_store.hpp"
#include "modules/game_sessions.hpp"

namespace zuv {

// The cache in memory; every value plain.
struct PacketAuthStore::CacheData {
  Json login_template;
  // Gmail key to castle rows, in order.
  std::vector<std::pair<std::string, CastleRows>> profiles;
  // Session key to session row.
  Json sessions = Json::object();
  // Gmail key to {"id_token", "expires_at"}.
  Json tokens = Json::object();

  CastleRows* find_profiles(const std::string& key);
};

// Every live store, for the castle relabelling. Guarded by login_cache_lock().
std::vector<PacketAuthStore*>& open_stores();

// An integer (never a bool) of 0 or more, of any size.
bool is_non_negative_whole(const Json& value);

// The member of an object, null when it is absent.
Json member_or_null(const Json& object, const char* name);

// {"host", "cv", "sid", "token", "normal_user_token"} in that order.
Json session_row(const Json& host, const Json& cv, const Json& sid, const Json& token,
                 const Json& normal_user_token);

}  // namespace zuv
