/*
 * Takes one bot through a queue of castles, logging in to each and running a pass, so that one
 * castle's login failure does not end the round. The queue holds original positions with pointers
 * into the caller's list, and a set of positions remembers who has used the single retry. Each
 * turn passes the checkpoint, reads the target, switches castle, resets the bot's pass state and
 * only then runs it.
 */
#include "workers/pass_round.hpp"

#include <deque>
#include <set>
#include <string>
#include <utility>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/run_control.hpp"
#include "modules/game_login.hpp"
#include "modules/module_errors.hpp"
#include "modules/module_registry.hpp"

namespace zuv {

void run_target_passes(const PassRoundServices& services, Vezer31Bot& bot, RunControl& control,
                       std::int64_t index, const std::vector<SharedCastleTarget>& targets,
                       const PassRoundOptions& options) {
  // The login errors are the module's: no module, no round.
  services.modules->import_module(LoginModule::kName);

  const auto log = [&](const std::string& line) { services.emit(index, "log", line); };
  try {
    services.recover_castle_renames();
  } catch (const OSError& error) {
    log(std::string("Change Lord Name: local synchronization is still pending (") + error.what() +
        ")");
  } catch (const ValueError& error) {
    log(std::string("Change Lord Name: local synchronization is still pending (") + error.what() +
        ")");
  }

  // The count stays that of the full list: with castle 2 of 3 deferred, the statuses run 1/3, 2/3,
  // 3/3, 2/3.
  const std::string count = std::to_string(targets.size());
  std::deque<std::pair<std::size_t, const SharedCastleTarget*>> pending;
  for (std::size_t i = 0; i < targets.size(); ++i)
    pending.emplace_back(i + 1, &targets[i]);
  // Keyed by position, so a castle listed twice has a retry for each entry.
  std::set<std::size_t> deferred;

  while (!pending.empty()) {
    // The pair is copied out, because pop_front destroys the front element.
    const auto [position, shared] = pending.front();
    pending.pop_front();
    control.checkpoint();
    // A rename may have changed the castle since the round began.
    const CastleTarget current = services.read_target ? services.read_target(*shared) : **shared;
    const CastleTarget* const target = &current;
    services.emit(index, "status", "RUNNING · castle " + std::to_string(position) + "/" + count);

    Json answer;
    try {
      answer = bot.switch_to_castle(target->email, target->castle);
    } catch (const AccountLoginTransportError& error) {
      if (deferred.contains(position)) {
        log("Skipped '" + target->castle + "' for this round: Zuv login still unavailable (" +
            error.what() + ")");
      } else {
        log("Deferred '" + target->castle + "' to the end of this round: Zuv login unavailable (" +
            error.what() + ")");
        deferred.insert(position);
        // The shared target goes back, not the copy just read, so the retry sees a rename made in
        // the meantime.
        pending.emplace_back(position, shared);
      }
      continue;
    } catch (const AccountLoginError& error) {
      log("Skipped '" + target->castle + "': Zuv authorization failed (" + error.what() + ")");
      continue;
    }
    // An answer other than JSON true passes over the castle without a log line or a retry.
    if (!is_json_true(answer)) continue;

    bot.start_fresh_pass();
    if (options.autonomous) {
      // Checked after a successful switch, so a round in which no castle is reached does not raise
      // it.
      if (!bot.has_set_autonomous_collection())
        throw TypeError("Autonomous workers must support module timer collection");
      bot.set_autonomous_collection(true, options.p0_dispatcher, options.p0_deadline);
    }
    try {
      // A login lost during the pass is logged but not queued again, unlike one that fails at the
      // switch.
      bot.run();
    } catch (const AccountLoginError& error) {
      log("Pass interrupted for '" + target->castle + "': could not restore Zuv login (" +
          error.what() + ")");
    }
  }
}

}  // namespace zuv
