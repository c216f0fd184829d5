/*
 * Passes the message up to ADBError and keeps the server-start flag separately.
 */
#include "core/errors.hpp"

#include <utility>

namespace zuv {

ADBDeviceListError::ADBDeviceListError(std::string message, bool starting_server)
    : ADBError(std::move(message)), starting_server_(starting_server) {}

}  // namespace zuv
