// The portable configuration texts the user carries between installations:
// the complete bundle (the whole settings store and every stream's Gmail and
// castle queue, one consistent snapshot of both files) and the accounts-only
// list (one stream's queue in the older single-list form).
//
// Both are JSON with two-blank indentation, non-ASCII written as it is, members
// in their fixed order and exactly one final line feed. The functions return
// text that has a UTF-8 form (a lone surrogate raises UnicodeEncodeError);
// writing it is the caller's business.
#pragma once

#include <string>

#include "core/exceptions.hpp"
#include "core/json_fwd.hpp"

namespace zuv {

class SettingsStore;

// Every refused import of a configuration text. A value error, never a
// ZuvError; its message is a complete sentence the windows show unchanged.
class ConfigBundleError : public ValueError {
 public:
  using ValueError::ValueError;
};

// The bundle format this program writes and reads.
inline constexpr int CONFIG_BUNDLE_VERSION = 1;

// A configuration text of `value`: indent 2, non-ASCII kept, one final "\n".
// Raises ValueError for a value JSON cannot hold, UnicodeEncodeError for text
// without a UTF-8 form.
std::string config_json_text(const Json& value);

// The complete bundle as a new value: {"bundle_version": 1, "app": "ZuvBot",
// "settings": the store's export_state(), "accounts": version-2 accounts data
// rebuilt and validated from `account_data` ("emulators", then
// "unassigned_legacy" only when it is there and not null)}. With no
// `account_data` the accounts file beside the store's settings file is read
// (a pending configuration journal is replayed first). Both sections are taken
// under the store's lock and then the accounts lock, so they belong to one
// moment. Shares nothing with the store or `account_data`. Raises
// AccountDataError (the read's or the validation's message), and
// ConfigBundleError "Invalid gameplay settings: <message>" for a construction
// plan the building catalogue refuses (the import would refuse the bundle). Blocks on disk
// I/O when it reads; call it holding no lock or the store's lock.
Json build_config_bundle(const SettingsStore& settings, const Json* account_data = nullptr);

// The text of build_config_bundle(settings, account_data). Raises as it does.
std::string config_bundle_json(const SettingsStore& settings, const Json* account_data = nullptr);

// The accounts-only text {"version": 1, "accounts": the validated queue} of one
// stream's queue. Raises AccountDataError with the queue's first failing rule;
// no text then. Pure; takes no lock.
std::string accounts_only_json(const Json& accounts);

}  // namespace zuv
