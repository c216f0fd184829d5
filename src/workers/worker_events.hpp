// The event path of the stream workers' building blocks: the controller's `_emit`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zuv {

// One worker event (index, kind, message): "status" and "log" change the record of
// the index, every event reaches the windows. Called on the producing thread and never
// with a lock of the caller's building block held; a failure of the sink passes to the
// caller.
using WorkerEmit =
    std::function<void(std::int64_t index, const std::string& kind, const std::string& message)>;

}  // namespace zuv
