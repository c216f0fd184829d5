// What the operating system says about itself, for diagnostics.
#pragma once

#include <string>

namespace zuv::platform {

// One line naming the operating system: its name, release and version joined by
// hyphens ("Linux-6.1.0-18-amd64-#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 ..."). Raises
// OSError when the system does not answer.
std::string platform_description();

}  // namespace zuv::platform
