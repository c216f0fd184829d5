// The services a host may open on the device: shell, exec and sync.
#pragma once

#include <string_view>

#include "device_state.hpp"
#include "stream.hpp"

namespace zuv::sim {

// True when the device offers the service an OPEN names.
[[nodiscard]] bool has_service(std::string_view name);

// Serves the stream until the service is done; the caller closes the stream.
void run_service(std::string_view name, Stream& stream, DeviceState& state);

// Serves file transfer ("sync:") on the stream.
void run_sync(Stream& stream, DeviceState& state);

}  // namespace zuv::sim
