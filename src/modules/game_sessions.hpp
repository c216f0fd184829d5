// The game-session objects that the delivered login modules make and the system
// holds, passes on and relies on: castle profiles, packet sessions and the packet
// source of the login bootstrap. Dynamic values (user ids, realms, identities,
// answers the system only passes on) are JSON values.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/json_fwd.hpp"

namespace zuv {

class PacketAuthStore;
class RunControl;

// A worker event from a module: (kind, message). "status" and "log" change the
// stream's record; any other kind reaches the windows unchanged. May be called
// from any thread.
using ReportCallback = std::function<void(const std::string& kind, const std::string& message)>;

// One castle as a rename names it: its Gmail address, its nickname and its
// identity, the sequence (Gmail key, user id, realm), compared by equality.
class CastleProfile {
 public:
  virtual ~CastleProfile() = default;
  virtual std::string email() const = 0;
  virtual std::string nickname() const = 0;
  virtual Json identity() const = 0;
};

// `CastleLogin` of `zuv.packet_account_login`: one castle of a Gmail account with
// its castle key, built by the login module from (email, user id, realm, nickname,
// key). Which kinds of user id and realm it accepts are the module's own. The key
// is a credential: never logged or shown.
class CastleLogin : public CastleProfile {
 public:
  virtual Json user_id() const = 0;
  virtual Json realm() const = 0;
  virtual std::string key() const = 0;
};

// One packet session of a castle.
class PacketSession {
 public:
  virtual ~PacketSession() = default;
  // Compared by equality to tell whether two sessions are of one castle.
  virtual Json identity() const = 0;
  // The castle profile, or null when the session has none.
  virtual std::shared_ptr<const CastleProfile> profile() const = 0;
  // Checks that the session is still usable; raises when it is not (the login
  // errors of module_errors.hpp among others).
  virtual void validate() = 0;
};

// The packet sessions of a worker: the castle sessions the bot plays over.
class PacketSessions {
 public:
  virtual ~PacketSessions() = default;
  // The current session, or null.
  virtual std::shared_ptr<PacketSession> current() = 0;
  // Renews the sessions whose game login has expired.
  virtual void restore_expired() = 0;
  // Closes every session; the worker's clean-up calls it once.
  virtual void close() = 0;
  // Relabels the castle in the live sessions after the game confirmed a rename;
  // returns normally once done.
  virtual void rename_castle(const CastleProfile& profile, const std::string& nickname) = 0;
  // The login cache the sessions were loaded from (`source.auth_store`), or null
  // when there is no source or it has no cache.
  virtual std::shared_ptr<PacketAuthStore> auth_store() const { return nullptr; }
};

// What the login bootstrap answers: the packet source.
class PacketSource {
 public:
  virtual ~PacketSource() = default;
  // The worker's packet sessions, or null when the bootstrap formed none. Observes
  // the control's checkpoints.
  virtual std::shared_ptr<PacketSessions> worker(RunControl& control) = 0;
};

}  // namespace zuv
