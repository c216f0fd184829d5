// What the login cache is given rather than owning: the name identity rule of the
// accounts (one rule for every name the system compares), the castle row type of
// the delivered login module and the wall clock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

namespace zuv {

class CastleLogin;
class ModuleRegistry;

// The comparison key of a name: Gmail addresses, stream names. Must give the same
// key on every run: it names files.
using NameIdentity = std::function<std::string(std::string_view)>;

// `CastleLogin(email, user_id, realm, nickname, key)` of the delivered login
// module. Raises KeyError, TypeError or ValueError for values the module refuses;
// anything else it raises (a missing module) is no refusal of the values.
using CastleRowFactory = std::function<std::shared_ptr<const CastleLogin>(
    const Json& email, const Json& user_id, const Json& realm, const Json& nickname,
    const Json& key)>;

// Seconds since the Unix epoch, with fraction.
using WallClock = std::function<double()>;

struct LoginCacheServices {
  NameIdentity identity;
  CastleRowFactory castle_row;
  WallClock now;
};

// Castle rows built by `zuv.packet_account_login` of `modules`, imported when the
// first row is about to be built (a cache without castle rows never needs it).
// `modules` must outlive the factory.
CastleRowFactory delivered_castle_rows(ModuleRegistry& modules);

// The system's wall clock.
double system_wall_clock();

// The services of the running program: `identity` is the accounts' name identity
// (`name_identity` of core's text rules unless a caller gives another), castle rows
// come from `modules`, the clock is the system's.
std::shared_ptr<const LoginCacheServices> login_cache_services(ModuleRegistry& modules,
                                                               NameIdentity identity);
std::shared_ptr<const LoginCacheServices> login_cache_services(ModuleRegistry& modules);

}  // namespace zuv
