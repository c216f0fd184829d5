// A module built for other interfaces: it refuses every version it is asked for.
#include <cstdint>

#include "modules/module_registry.hpp"

extern "C" ::zuv::DeliveredModule* zuv_module_entry(std::uint32_t abi_version) {
  (void)abi_version;
  return nullptr;
}
