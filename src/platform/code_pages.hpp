// The console code pages of the PC (Windows: GetOEMCP and GetACP).
#pragma once

namespace zuv::platform {

// The OEM code page number. Asked anew on every call.
unsigned oem_code_page();

// The ANSI code page number. Asked anew on every call.
unsigned ansi_code_page();

}  // namespace zuv::platform
