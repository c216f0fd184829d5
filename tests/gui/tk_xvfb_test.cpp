/*
 * Checks how often the Xvfb wrapper starts a server that dies early, using a script placed first
 * on PATH. The script logs each start, fails a set number of times, then becomes the real server.
 * The logged starts are then compared with the expected tries.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/exceptions.hpp"
#include "gui/xvfb.hpp"
#include "support/test_env.hpp"

namespace zuv::xvfb_test {
namespace {

// A stand-in first on PATH that ends at once for the first `failures` starts, as a
// server does that lost its display to another, then runs the real Xvfb.
void write_flaky_server(const std::filesystem::path& folder, int failures) {
  const std::filesystem::path script = folder / "Xvfb";
  std::ofstream out(script);
  // The start is logged before the count is read, so with 2 failures starts 1 and 2 exit and start
  // 3 runs.
  out << "#!/bin/sh\n"
      << "echo start >> '" << (folder / "starts").string() << "'\n"
      << "if [ \"$(wc -l < '" << (folder / "starts").string() << "')\" -le " << failures
      << " ]; then echo 'Fatal server error: display taken' >&2; exit 1; fi\n"
      << "exec /usr/bin/Xvfb \"$@\"\n";
  // Linux refuses to execute a file still open for writing, so it is closed first.
  out.close();
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

int starts(const std::filesystem::path& folder) {
  std::ifstream in(folder / "starts");
  int count = 0;
  for (std::string line; std::getline(in, line);)
    ++count;
  return count;
}

TEST(XvfbStart, AServerThatEndsBeforeItNamesItsDisplayIsStartedAgain) {
  struct Case {
    int failures;
    bool starts;
    int tries;
  };
  // With 5 failures the fifth start is the last, and the constructor throws.
  const Case cases[] = {{0, true, 1}, {2, true, 3}, {5, false, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE("failures=" + std::to_string(c.failures));
    const testing::TempDir folder;
    write_flaky_server(folder.path(), c.failures);
    const char* path = std::getenv("PATH");
    const testing::ScopedEnv first(
        "PATH", folder.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    if (c.starts) {
      const testing::Xvfb server;
      EXPECT_EQ(server.display().rfind(':', 0), 0u) << server.display();
    } else {
      try {
        const testing::Xvfb server;
        ADD_FAILURE() << "started on " << server.display();
      } catch (const RuntimeError& e) {
        // The server's own stderr text must reach the exception.
        EXPECT_NE(std::string(e.what()).find("display taken"), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(starts(folder.path()), c.tries);
  }
}

}  // namespace
}  // namespace zuv::xvfb_test
