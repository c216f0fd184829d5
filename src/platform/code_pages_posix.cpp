#include "platform/code_pages.hpp"

namespace zuv::platform {

// Those of a US-English Windows: the host programs' legacy output (LDPlayer's
// console under Wine, captured samples) is in them.
unsigned oem_code_page() {
  return 437;
}

unsigned ansi_code_page() {
  return 1252;
}

}  // namespace zuv::platform
