#include "platform/elevation.hpp"

namespace zuv::platform {

// No approval prompt exists here; gaining rights another way (sudo, pkexec) would
// change what the user approved, so the request counts as declined.
std::unique_ptr<ElevatedProcess> start_elevated(const std::string& /*file*/,
                                                const std::string& /*parameters*/,
                                                const std::string& /*directory*/) {
  return nullptr;
}

}  // namespace zuv::platform
