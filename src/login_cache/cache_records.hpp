// The keys, file names and stored forms of the login cache that need no store:
// the login template check, the session key, the stream-named file name and the
// Google ID token claims. Pure functions; none takes a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "login_cache/login_cache_services.hpp"

namespace zuv {

// The only file version written and read.
inline constexpr int STORE_VERSION = 1;

// Stands in the profiles map where a Gmail address belongs, for the castle that
// was logged in without a known Gmail account. It is its own name identity.
inline constexpr std::string_view CURRENT_CASTLE_ACCOUNT = "current-castle@zuvbot.invalid";

// The cache file of one LDPlayer instance: "packet-auth/ldplayer-<index>.json" in
// the per-user data folder (as the environment is now).
std::filesystem::path auth_store_path(std::int64_t index);

// The cache file of a stream by number: "stream-<index>.json" in `directory`.
std::filesystem::path stream_index_path(const std::filesystem::path& directory, std::int64_t index);

// The cache file of a named stream in `directory`: "stream-name-", the SHA-256 of
// the name's identity as 64 lower-case hexadecimal digits, ".json". Names of one
// identity share the file.
std::filesystem::path _named_path(const NameIdentity& identity,
                                  const std::filesystem::path& directory, std::string_view name);

// The session key of a castle: the compact JSON text of [identity(email), user_id,
// realm], non-ASCII kept as it is. A user id 5 and a user id "5" give two keys.
std::string _profile_key(const NameIdentity& identity, std::string_view email, const Json& user_id,
                         const Json& realm);

// The stored form of a login template: null for null; otherwise a copy without
// "aksc" and with "au_k" set to "" (in place, or added last). Raises ValueError
// "Invalid cached Zuv login template" unless it is an object with "action" 10000
// and a "commReq" object whose "cv" is an integer or a text, whose "sid" is an
// integer and which has no "token".
Json _validate_template(const Json& login_template);

// The claims of a Google ID token issued for `email` (decoded, never verified: an
// index of this cache, no proof of identity). Raises ValueError "Google ID token
// does not match the selected Gmail" (the cause nested) unless the token has three
// parts whose second is URL-safe Base64 (padding optional) of a JSON object with
// "email_verified" true and an "email" of the identity of `email`. Either argument
// may be any JSON value; only texts can match.
Json google_id_token_claims(const NameIdentity& identity, const Json& email, const Json& token);

// {"id_token": token, "expires_at": its "exp" claim}. Raises the ValueError of
// google_id_token_claims, and ValueError "Google ID token is missing its
// expiration" when "exp" is not an integer. An expired token still gives a row.
Json _google_id_token_row(const NameIdentity& identity, const Json& email, const Json& token);

}  // namespace zuv
