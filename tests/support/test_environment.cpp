// Every test binary leaves the session's per-user runtime folder aside before its
// first test: the program's temporary files then follow TMPDIR, which each test and
// each test run sets for itself, and never meet another run's or a desktop's.
#include <stdlib.h>

namespace {

[[maybe_unused]] const bool runtime_folder_left_aside = [] {
  ::unsetenv("XDG_RUNTIME_DIR");
  return true;
}();

}  // namespace
