// ferolin-dev ended from outside while a host command hangs: Ctrl+C at its terminal,
// SIGTERM, or its terminal closing ends the command and all it started with the run.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/grandchild.hpp"
#include "tools/fake_tools.hpp"
#include "tools/terminal_run.hpp"

namespace zuv::testing {
namespace {

// A console whose instance list never comes: it starts a grandchild and waits for it,
// holding the grandchild's report FIFO itself too, so that the FIFO ends only once
// both are gone.
std::string hanging_console(const Grandchild& grandchild) {
  return "#!/bin/sh\n"
         "d=$(dirname \"$0\")\n"
         "case \"$1\" in\n"
         "  help) cat \"$d/help.txt\" ;;\n"
         "  *) exec 3> '" +
         grandchild.report_path() + "'; " + grandchild.start_line() +
         " wait ;;\n"
         "esac\n";
}

TEST_F(FakeToolsTest, ATerminationSignalEndsTheRunningCommandAndAllItStarted) {
  enum class Delivery { typed, sent, hang_up };
  struct Case {
    const char* name;
    Delivery delivery;
    int signal_number;
  };
  const Case cases[] = {
      {"Ctrl+C at its terminal", Delivery::typed, SIGINT},
      {"SIGTERM", Delivery::sent, SIGTERM},
      {"its terminal closing", Delivery::hang_up, SIGHUP},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path held = root_ / ("held-" + std::to_string(round++));
    std::filesystem::create_directories(held);
    Grandchild grandchild(held);
    ASSERT_TRUE(grandchild.ready());
    write_tool("ldconsole.exe", hanging_console(grandchild));
    TerminalRun run(FEROLIN_DEV, {"--timeout", "300", "list"}, env_, work_);
    ASSERT_TRUE(grandchild.await_started());
    switch (c.delivery) {
      case Delivery::typed:
        run.type("\x03");
        break;
      case Delivery::sent:
        run.signal(c.signal_number);
        break;
      case Delivery::hang_up:
        run.hang_up();
        break;
    }
    // It ends by itself, as a stopped run, with the shells' status for the signal.
    EXPECT_EQ(run.wait(), 128 + c.signal_number);
    EXPECT_TRUE(grandchild.await_gone());
    if (c.delivery != Delivery::hang_up) {
      EXPECT_NE(run.screen().find("\"error\": \"Stopped by a termination request\""),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zuv::testing
