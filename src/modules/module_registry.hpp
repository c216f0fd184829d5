// Delivered game modules by name. A module is imported at the moment a caller
// needs it, never at start-up, so the program starts and edits settings without
// any; a module that is missing or fails to load fails only the worker, job or
// round that asked for it, with the loader's error.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "modules/module_errors.hpp"

namespace zuv {

// What every delivered module is. The interfaces (game_bot.hpp, game_login.hpp,
// game_capture.hpp, game_tasks.hpp) derive from it; each names its module in
// `kName` and the member a caller imports from it in `kMember`.
class DeliveredModule {
 public:
  DeliveredModule() = default;
  DeliveredModule(const DeliveredModule&) = delete;
  DeliveredModule& operator=(const DeliveredModule&) = delete;
  virtual ~DeliveredModule() = default;
};

// Finds and loads one module. Raises ModuleNotFoundError "No module named '<name>'"
// when there is none, ImportError with the loader's own text when one exists but
// cannot be loaded, or whatever the module raised while it initialised.
class ModuleLoader {
 public:
  virtual ~ModuleLoader() = default;
  virtual std::shared_ptr<DeliveredModule> load(const std::string& name) = 0;
};

// Whether `name` is a module name: words of letters, digits and "_" (not starting
// with a digit) joined by single dots. Only such names ever reach a loader.
bool is_module_name(const std::string& name);

// The modules of one process. Thread-safe: imports are serialised by one lock, so a
// module is loaded once; a module's initialisation must not import.
class ModuleRegistry {
 public:
  // `loader` may be null: then only registered modules can be imported.
  explicit ModuleRegistry(std::shared_ptr<ModuleLoader> loader);

  // The module, loaded now when it is not yet. A failed import is not remembered:
  // the next import tries again. Raises ModuleNotFoundError for a name that is no
  // module name or that the loader does not find, and what the loader raises.
  DeliveredModule& import_module(const std::string& name);

  // import_module(M::kName) as the interface M. Raises ImportError "cannot import
  // name '<M::kMember>' from '<M::kName>'" when the module is not an M.
  template <typename M>
  M& import_as() {
    auto* module = dynamic_cast<M*>(&import_module(M::kName));
    if (module == nullptr) throw_not_offered(M::kName, M::kMember);
    return *module;
  }

  // Whether the module is already loaded, without loading it: for clean-up code
  // that may only touch what some other step loaded.
  bool is_loaded(const std::string& name) const;

  // The module if loaded, else null; never loads.
  template <typename M>
  M* loaded_as() const {
    return dynamic_cast<M*>(find(M::kName));
  }

  // Puts an in-process module under `name` (tests, or a module built into the
  // program), replacing a loaded one. Raises ValueError for a name that is no
  // module name.
  void register_module(const std::string& name, std::shared_ptr<DeliveredModule> module);

 private:
  [[noreturn]] static void throw_not_offered(const char* name, const char* member);
  DeliveredModule* find(const std::string& name) const;

  std::shared_ptr<ModuleLoader> loader_;
  mutable std::recursive_mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<DeliveredModule>> modules_;
};

// The registry of this process, over the shared-library loader of the program's
// modules folder (module_library.hpp). Made at its first use and never destroyed,
// as loaded modules stay loaded until the process ends.
ModuleRegistry& process_modules();

}  // namespace zuv
