// The module registry with in-process modules: import at the moment of use, the
// loader's errors, names that never reach a loader, and the interface check.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "core/json.hpp"
#include "core/run_control.hpp"

#include "modules/game_bot.hpp"
#include "modules/game_login.hpp"
#include "modules/game_tasks.hpp"
#include "modules/module_registry.hpp"
#include "support/test_env.hpp"

namespace zuv::module_registry_test {
namespace {

using testing::error_text;

// Overrides nothing, as the tests need only an object of this interface and its address.
class FakeTransport : public TransportModule {};

// Knows one module; counts every load it is asked for.
class CountingLoader : public ModuleLoader {
 public:
  std::shared_ptr<DeliveredModule> load(const std::string& name) override {
    // Counted before anything can throw, so failed loads and loads of unknown modules are in the
    // number too.
    ++loads;
    if (fail_next) {
      // Cleared before the throw, so one load fails and the next one goes through.
      fail_next = false;
      throw ImportError("the module raised while it initialised");
    }
    if (name != TransportModule::kName) throw ModuleNotFoundError("No module named '" + name + "'");
    return std::make_shared<FakeTransport>();
  }
  int loads = 0;
  bool fail_next = false;
};

class RegistryTest : public ::testing::Test {
 protected:
  // Must stay above modules_, whose initialiser uses it. The test keeps its own pointer to count
  // loads and to order a failure.
  std::shared_ptr<CountingLoader> loader_ = std::make_shared<CountingLoader>();
  ModuleRegistry modules_{loader_};
};

TEST_F(RegistryTest, AModuleIsLoadedAtItsFirstImportAndOnlyThen) {
  EXPECT_FALSE(modules_.is_loaded("zuv.construction_transport"));
  // loaded_as only asks: it gives null for a module not yet imported and leaves the load count at
  // 0.
  EXPECT_EQ(modules_.loaded_as<TransportModule>(), nullptr);
  EXPECT_EQ(loader_->loads, 0);

  TransportModule& first = modules_.import_as<TransportModule>();
  // The second import gives the same object at the same address, and the count stays at 1.
  EXPECT_EQ(&modules_.import_as<TransportModule>(), &first);
  EXPECT_EQ(loader_->loads, 1);
  EXPECT_TRUE(modules_.is_loaded("zuv.construction_transport"));
  EXPECT_EQ(modules_.loaded_as<TransportModule>(), &first);
}

TEST_F(RegistryTest, AFailedImportIsTriedAgainNextTime) {
  loader_->fail_next = true;
  EXPECT_EQ(error_text<ImportError>([&] { modules_.import_module("zuv.construction_transport"); }),
            "the module raised while it initialised");
  EXPECT_FALSE(modules_.is_loaded("zuv.construction_transport"));
  modules_.import_module("zuv.construction_transport");
  // One load for the failure and one for the success. A registry that remembered the failure would
  // stop at 1.
  EXPECT_EQ(loader_->loads, 2);
}

TEST_F(RegistryTest, AMissingModuleFailsWithTheLoadersText) {
  EXPECT_EQ(error_text<ModuleNotFoundError>([&] { modules_.import_as<BotModule>(); }),
            "No module named 'zuv.vezer31_bot'");
  EXPECT_FALSE(modules_.is_loaded("zuv.vezer31_bot"));
  // Not a ZuvError and no value or runtime error: only a catch-all handler takes it.
  EXPECT_EQ(error_text<ZuvError>([&] {
              // The handlers turn the error's family into a label. RuntimeError and ValueError
              // stand before ImportError, so the label "import" proves that neither of them took
              // it.
              try {
                modules_.import_as<BotModule>();
              } catch (const RuntimeError&) {
                throw ZuvError("runtime");
              } catch (const ValueError&) {
                throw ZuvError("value");
              } catch (const ImportError&) {
                throw ZuvError("import");
              }
            }),
            "import");
}

TEST_F(RegistryTest, NamesThatAreNoModuleNamesNeverReachTheLoader) {
  // The names break the rule in different ways: empty parts between dots, slashes, a leading
  // digit, a hyphen. The text is that of a missing module, so a caller cannot tell a refused name
  // from an absent one.
  for (const std::string name :
       {"", ".", "zuv.", ".zuv", "zuv..x", "../zuv", "zuv/x", "1zuv", "zuv.x-y", "/tmp/zuv"}) {
    EXPECT_EQ(error_text<ModuleNotFoundError>([&] { modules_.import_module(name); }),
              "No module named '" + name + "'")
        << name;
  }
  // The count proves that the registry itself refused them. A loader that builds paths from names
  // would otherwise see "../zuv".
  EXPECT_EQ(loader_->loads, 0);
  // Names of one part, of several parts, and with underscores or inner digits are valid. The ".so"
  // in the last one is simply another part.
  for (const char* name : {"zuv", "zuv.tasks.runner", "_x.y_2", "zuv.x.so"}) {
    EXPECT_TRUE(is_module_name(name)) << name;
  }
}

TEST_F(RegistryTest, AModuleOfAnotherInterfaceCannotBeImportedAsThis) {
  // The name is right but the object implements the transport interface, so only a check of the
  // type can notice it.
  modules_.register_module("zuv.vezer31_bot", std::make_shared<FakeTransport>());
  EXPECT_EQ(error_text<ImportError>([&] { modules_.import_as<BotModule>(); }),
            "cannot import name 'Vezer31Bot' from 'zuv.vezer31_bot'");
  // The same mismatch gives null here instead of an error, although a module is registered under
  // that name.
  EXPECT_EQ(modules_.loaded_as<BotModule>(), nullptr);
  // Registration tests the name too, but a bad one is a ValueError here, not a missing module as
  // it is on import.
  EXPECT_EQ(error_text<ValueError>(
                [&] { modules_.register_module("zuv/../x", std::make_shared<FakeTransport>()); }),
            "Invalid module name: 'zuv/../x'");
}

TEST(RegistryWithoutLoader, OnlyRegisteredModulesCanBeImported) {
  // With no loader, an unregistered name must fail like a missing module and not through the null
  // pointer.
  ModuleRegistry modules(nullptr);
  EXPECT_EQ(error_text<ModuleNotFoundError>([&] { modules.import_as<TransportModule>(); }),
            "No module named 'zuv.construction_transport'");
  modules.register_module("zuv.construction_transport", std::make_shared<FakeTransport>());
  EXPECT_NO_THROW(modules.import_as<TransportModule>());
}

// Gives back the constant it was built with; the other overrides exist because the interface
// demands them.
class FakeLogin : public LoginModule {
 public:
  explicit FakeLogin(std::optional<std::string> constant) : constant_(std::move(constant)) {}
  std::string resolve_game_activity(const CheckedCommand&) override { return {}; }
  void launch_game(const CheckedCommand&, const std::string&) override {}
  std::shared_ptr<const CastleLogin> castle_login(const Json&, const Json&, const Json&,
                                                  const Json&, const Json&) override {
    return nullptr;
  }
  std::optional<std::string> client_constant() const override { return constant_; }

 private:
  std::optional<std::string> constant_;
};

TEST(LoginClientConstant, OnlyThirtyTwoAsciiLettersFromTheLoginModuleServe) {
  // Sixteen small and sixteen capital letters, 32 in all.
  const std::string letters = "abcdefghijklmnopABCDEFGHIJKLMNOP";
  const std::string missing =
      "The delivered login module does not supply the normal-user client constant";
  const std::string malformed =
      "The delivered login module's normal-user client constant is not 32 ASCII letters";
  struct Case {
    std::optional<std::string> constant;
    std::string error;  // empty: served
  };
  // The malformed rows miss by length or by content: 31 letters, 33 letters, then 31 letters and a
  // digit, which is 32 again. The row with the two-byte character also has 32 bytes, 30 + 2, so
  // counting bytes alone would let it through. A constant that is absent has a text of its own.
  for (const Case& c : std::vector<Case>{{letters, ""},
                                         {std::nullopt, missing},
                                         {letters.substr(1), malformed},
                                         {letters + "Q", malformed},
                                         {letters.substr(1) + "1", malformed},
                                         {letters.substr(2) + "\xc3\xa9", malformed},
                                         {"", malformed}}) {
    // A fresh registry for each row, so that the module registered for one row cannot serve the
    // next.
    ModuleRegistry modules(nullptr);
    modules.register_module("zuv.packet_account_login", std::make_shared<FakeLogin>(c.constant));
    if (c.error.empty()) {
      // The dereference holds because the one row without an error text has a constant.
      EXPECT_EQ(login_client_constant(modules), *c.constant);
    } else {
      // The text never carries the value.
      EXPECT_EQ(error_text<RuntimeError>([&] { (void)login_client_constant(modules); }), c.error)
          << c.constant.value_or("<none>");
    }
  }
  ModuleRegistry none(nullptr);
  // When the login module cannot be imported, the import error comes through as it is and is not
  // turned into the text for a missing constant.
  EXPECT_EQ(error_text<ModuleNotFoundError>([&] { (void)login_client_constant(none); }),
            "No module named 'zuv.packet_account_login'");
}

class FakeBootstrap : public BootstrapModule {
 public:
  std::shared_ptr<PacketSource> bootstrap_accounts(
      EmulatorManager* manager, std::optional<std::int64_t> emulator, RunControl& control,
      const std::vector<Json>& targets, ReportCallback report, AndroidSessionHook android_session,
      std::shared_ptr<PacketAuthStore> store) override {
    // Keeps what can be compared later: whether pointers are null and callbacks are set, the
    // number of targets, and -1 for an emulator that was not given. The control is compared by
    // address, so a copy would show as false.
    seen = {manager == nullptr, emulator.value_or(-1), &control == expected_control,
            targets.size(),     bool(report),          bool(android_session),
            store == nullptr};
    return nullptr;
  }
  std::tuple<bool, std::int64_t, bool, std::size_t, bool, bool, bool> seen;
  // Must be set before the call, or the address test in the override yields false.
  const RunControl* expected_control = nullptr;
};

TEST(DeliveredLoginBootstrap, ImportsAtEachCallAndForwardsEveryArgument) {
  ModuleRegistry modules(nullptr);
  LoginBootstrap hook = delivered_login_bootstrap(modules);  // imports nothing yet
  RunControl control;
  // Both calls go through the one hook made above. It fails while the module is missing and works
  // once the module is registered, so the import must happen in the call and not when the hook is
  // made.
  const auto call = [&] {
    // Three and two are values that a dropped or default argument would not produce, and both
    // callbacks are non-empty so that losing one would show.
    return hook(
        nullptr, 3, control, std::vector<Json>(2), [](auto, auto) {}, [](const AndroidBlock&) {},
        nullptr);
  };
  EXPECT_EQ(error_text<ModuleNotFoundError>([&] { call(); }),
            "No module named 'zuv.packet_account_bootstrap'");
  auto bootstrap = std::make_shared<FakeBootstrap>();
  bootstrap->expected_control = &control;
  modules.register_module("zuv.packet_account_bootstrap", bootstrap);
  EXPECT_EQ(call(), nullptr);
  // In order: null manager, emulator 3, the same control object, two targets, a report, a session
  // hook and a null store.
  EXPECT_EQ(bootstrap->seen,
            std::make_tuple(true, std::int64_t{3}, true, std::size_t{2}, true, true, true));
}

}  // namespace
}  // namespace zuv::module_registry_test
