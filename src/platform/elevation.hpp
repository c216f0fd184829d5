// Starting a program with administrator rights through the system's approval prompt.
// The elevated process is started by the shell, not as our child: nothing of its
// output is read, only its end and its exit code are watched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zuv::platform {

// One elevated process. Destroying it releases its handle without ending the process.
class ElevatedProcess {
 public:
  virtual ~ElevatedProcess() = default;
  // Waits at most `milliseconds` for the end: true when the process has ended,
  // false when the wait ran out. Raises OSError when the wait fails.
  virtual bool wait(std::uint32_t milliseconds) = 0;
  // Ends this process alone with `exit_code`, not what it started; failures are ignored.
  virtual void terminate(std::uint32_t exit_code) noexcept = 0;
  // The exit code of the ended process. Raises OSError.
  virtual std::uint32_t exit_code() = 0;
};

// Starts `file` with the joined command line `parameters` in `directory`, hidden,
// after the administrator approval prompt. Blocks while the prompt is shown. Returns
// null when the user declined the approval; raises OSError when the start failed.
// Where the system has no such prompt, approval counts as declined (never another
// way to gain rights).
std::unique_ptr<ElevatedProcess> start_elevated(const std::string& file,
                                                const std::string& parameters,
                                                const std::string& directory);

}  // namespace zuv::platform
