// One host connection to the device: the CNXN handshake, then streams.
#pragma once

#include <functional>

#include "device_state.hpp"
#include "socket_io.hpp"

namespace zuv::sim {

// Serves the connection until the host leaves or a fault ends it. Blocks.
// announce_later tells the adb server about the device again, after the
// connection is gone (used when the device drops the link to go offline or reboot).
void serve_connection(Fd fd, DeviceState& state, const std::function<void()>& announce_later);

}  // namespace zuv::sim
