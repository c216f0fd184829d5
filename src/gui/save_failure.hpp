// The text of the box that says a save failed, or was made without its sync.
#pragma once

#include <string>
#include <string_view>

namespace zuv {

// "<what> was not saved: <error>", for a save that an operating-system error stopped;
// the error's own text names the file that blocks it ("[Errno 30] Read-only file
// system: '<file>'"). `what` is what the user saved, capitalised ("The plan").
std::string was_not_saved(std::string_view what, std::string_view error);
// The same for a plural `what` ("The global settings were not saved: ...").
std::string were_not_saved(std::string_view what, std::string_view error);

// "<what> was saved, but may not survive a power cut: <error>", for a save whose new
// content is in place and only the sync after it failed (a NotSyncedError): what the
// windows show is what the files hold.
std::string was_saved_unsynced(std::string_view what, std::string_view error);
// The same for a plural `what` ("The global settings were saved, but ...").
std::string were_saved_unsynced(std::string_view what, std::string_view error);

}  // namespace zuv
