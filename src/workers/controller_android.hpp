// The Android sessions of one controller, for the worker code that needs the
// sessions themselves (the stream session and the login bootstrap's hook).
#pragma once

namespace zuv {

class AndroidSessions;
class MultiEmulatorController;

// The controller's one set of turn queues and sessions; lives as long as it.
AndroidSessions& controller_android_sessions(MultiEmulatorController& controller);

}  // namespace zuv
