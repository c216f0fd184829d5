// The checks of the Gmail account queues: one stream's queue and the
// per-stream map of queues, each returned as a normalised copy.
//
// Pure functions: they read only their argument, never change it, keep no
// state and take no lock; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json_fwd.hpp"

namespace zuv {

// Invalid or unstorable account data. A value error, never a ZuvError; its
// message is a complete sentence the windows show unchanged. When it reports
// another failure, that failure is nested as its cause.
class AccountDataError : public ValueError {
 public:
  using ValueError::ValueError;
};

// Whether the trimmed address has the e-mail shape the queues accept: one "@",
// no white space, and after the "@" a full stop with a character on each side.
// Callers pass trimmed text.
bool is_account_email(std::string_view address);

// One stream's queue, any value as read from JSON. Returns a new list of
// normalised accounts in input order: "email" trimmed; "castles" the trimmed
// nicknames; "disabled_castles" only when some castle is switched off, written
// and ordered as in "castles". Raises AccountDataError with the first rule that
// fails, positions given as "accounts[i]" and "accounts[i].castles[j]".
Json validate_accounts(const Json& accounts);
// The same, normalising a list the caller gives up in place.
Json validate_accounts(Json&& accounts);
// The same, given `checked`, an earlier validate_accounts result: an account
// equal to the one at its index there is valid and normal on its own, so of its
// rules only the duplicate address across the queue is checked again.
Json validate_accounts(Json&& accounts, const Json& checked);

// The per-stream map of queues, keyed by the stream number as canonical
// decimal text. Returns a new map in ascending numeric order, every queue
// normalised (an empty queue keeps its entry). Raises AccountDataError:
// "'emulators' must be an object keyed by LDPlayer index.", "Invalid LDPlayer
// index: <key>." (also for a number beyond 64 bits), or the queue's own failure.
Json validate_emulator_accounts(const Json& emulators);

// The normal form the checks give, viewing the checked value in place instead
// of building a copy: what validate_accounts / validate_emulator_accounts would
// return, for a writer that needs only its text. The viewed value must outlive
// the view and stay unchanged.
struct AccountsView {
  struct Account {
    std::string_view email;
    std::size_t first_castle = 0;  // into castles
    std::size_t castle_count = 0;
    bool any_off = false;  // has "disabled_castles"
  };
  struct Queue {
    std::string_view key;           // the stream key (validate_emulator_accounts only)
    std::size_t first_account = 0;  // into accounts
    std::size_t account_count = 0;
  };
  std::vector<Queue> queues;
  std::vector<Account> accounts;
  std::vector<std::pair<std::string_view, bool>> castles;  // nickname, switched off
  std::deque<std::string> stripped;                        // texts that stripping changed
};

// Checks a queue as validate_accounts does (the same failures in the same
// order) and adds its normal form to `view` as one more queue.
void view_accounts(const Json& accounts, AccountsView& view);

// Checks a per-stream map as validate_emulator_accounts does and adds its
// queues to `view` in ascending stream order.
void view_emulator_accounts(const Json& emulators, AccountsView& view);

// The stream number a key of a validated per-stream map spells.
std::int64_t account_stream_number(const std::string& key);

}  // namespace zuv
