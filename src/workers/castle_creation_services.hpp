// What the castle-creation job uses around the delivered castle creation: the
// module registry, the stream's Android session on its LDPlayer instance, and the
// read, preparation and stop of that instance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zuv {

class LDInstance;
class ModuleRegistry;
class RunControl;

class CastleCreationServices {
 public:
  virtual ~CastleCreationServices() = default;

  // Where `zuv.castle_creation` is imported from, at the moment the job needs it.
  virtual ModuleRegistry& modules() = 0;
  // Holds the stream's Android turn and use of the LDPlayer instance around `block`
  // (locked, started and prepared on entry; stopped or left running on exit).
  // Raises what the turn, the use and `block` raise.
  virtual void android_session(std::int64_t ldplayer_index, RunControl& control,
                               std::int64_t stream_index, const std::function<void()>& block) = 0;
  // The instance as the LDPlayer list shows it now, remembered by the controller.
  // Raises RuntimeError "LDPlayer <index> was not found".
  virtual std::shared_ptr<const LDInstance> read_instance(std::int64_t ldplayer_index) = 0;
  // Brings the instance to readiness for Android work, starting it when it is
  // stopped; progress is reported for `stream_index`.
  virtual void prepare_instance(std::int64_t ldplayer_index, std::int64_t stream_index,
                                RunControl& control) = 0;
  // Stops the instance; progress lines are reported for `report_index`.
  virtual void stop_instance(std::int64_t ldplayer_index, std::int64_t report_index) = 0;
};

}  // namespace zuv
