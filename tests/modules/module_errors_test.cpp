// Errors raised inside a module library reach the system as the system's own types:
// one type information for each, whichever side raised it.
#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "core/run_control.hpp"
#include "modules/game_bot.hpp"
#include "modules/module_library.hpp"
#include "standin_script.hpp"

namespace zuv {
namespace {

// The failure of a stand-in bot's castle switch that the script makes raise `type`.
std::exception_ptr raised_in_module(testing::StandInScript& script, const std::string& type) {
  // The answer is keyed by method and castle, so it fits just the switch made below. For
  // "CaptureError" the raised message is "text of CaptureError".
  script.write(
      {{"answers",
        {{"bot.switch_to_castle:Castle A", {{"raise", type}, {"message", "text of " + type}}}}}});
  // Static, so that one registry serves every call and still exists when the caller examines the
  // returned exception, which was raised by code from the library.
  static ModuleRegistry modules(std::make_shared<SharedLibraryModuleLoader>());
  RunControl control;
  BotArguments arguments;
  arguments.control = &control;
  auto bot = default_bot_factory(modules, std::move(arguments));
  try {
    bot->switch_to_castle("a@gmail.com", "Castle A");
  } catch (...) {
    // The pointer keeps the exception object alive after the handler ends and after the bot is
    // destroyed.
    return std::current_exception();
  }
  // Null means that the switch raised nothing. Callers must test for it, since rethrowing a null
  // exception pointer is undefined.
  return nullptr;
}

// Uses the language's own handler matching, so a base class of the raised type counts as a match
// too. That is what makes it a test of families and not of exact types.
template <typename T>
bool caught_as(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const T&) {
    return true;
  } catch (...) {
    return false;
  }
}

const std::type_info& type_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Through a reference to a polymorphic class typeid gives the type of the object raised, not
    // std::exception. Type information lives as long as the program, so the reference may be
    // returned.
    return typeid(e);
  }
}

// One error: the name the script uses, its exact type, a base that must catch it, and a type that
// must not.
struct Row {
  const char* type;
  const std::type_info& exact;
  std::function<bool(const std::exception_ptr&)> caught_by_its_family;
  std::function<bool(const std::exception_ptr&)> not_caught;
};

TEST(ModuleErrors, ErrorsRaisedInAModuleAreCaughtAsTheSystemsTypes) {
  testing::StandInScript script;
  // The last column guards against handlers that would catch too much: SessionWaitTimeout, for
  // one, is a TimeoutError and must slip past a handler for RuntimeError.
  const std::vector<Row> rows = {
      {"AccountLoginTransportError", typeid(AccountLoginTransportError),
       caught_as<AccountLoginError>, caught_as<ZuvError>},
      {"AccountLoginError", typeid(AccountLoginError), caught_as<RuntimeError>,
       caught_as<AccountLoginTransportError>},
      {"SessionChanged", typeid(SessionChanged), caught_as<RuntimeError>,
       caught_as<AccountLoginError>},
      {"SessionWaitTimeout", typeid(SessionWaitTimeout), caught_as<TimeoutError>,
       caught_as<RuntimeError>},
      {"CaptureError", typeid(CaptureError), caught_as<ConnectionError>, caught_as<ZuvError>},
      {"AndroidSystemActionRequired", typeid(AndroidSystemActionRequired), caught_as<ZuvError>,
       caught_as<CommandError>},
      {"AndroidHierarchyError", typeid(AndroidHierarchyError), caught_as<CommandError>,
       caught_as<ADBError>},
      {"StopRequested", typeid(StopRequested), caught_as<Exception>, caught_as<ZuvError>},
  };
  for (const Row& row : rows) {
    const std::exception_ptr error = raised_in_module(script, row.type);
    // Fatal, because the checks below rethrow the pointer.
    ASSERT_TRUE(error) << row.type;
    // The very type information the program has, not a copy of the library's.
    EXPECT_EQ(&type_of(error), &row.exact) << row.type;
    // Handlers match by type information as well, so this fails if the library's base classes are
    // not the program's.
    EXPECT_TRUE(row.caught_by_its_family(error)) << row.type;
    EXPECT_FALSE(row.not_caught(error)) << row.type;
  }
}

TEST(ModuleErrors, TheTransportErrorIsTestedBeforeTheLoginError) {
  testing::StandInScript script;
  // The catch order every caller of a castle switch uses.
  const auto outcome = [](const std::exception_ptr& error) -> std::string {
    // The transport error derives from the login error. With the two handlers swapped, it would be
    // reported as "skipped" and the first expectation would fail.
    try {
      std::rethrow_exception(error);
    } catch (const AccountLoginTransportError& e) {
      return std::string("deferred: ") + e.what();
    } catch (const AccountLoginError& e) {
      return std::string("skipped: ") + e.what();
    }
  };
  EXPECT_EQ(outcome(raised_in_module(script, "AccountLoginTransportError")),
            "deferred: text of AccountLoginTransportError");
  EXPECT_EQ(outcome(raised_in_module(script, "AccountLoginError")),
            "skipped: text of AccountLoginError");
}

}  // namespace
}  // namespace zuv
