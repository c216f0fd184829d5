/*
 * Finds a delivered module's shared library by name, loads it and hands out the object its entry
 * point makes. Loading runs as a chain of checks, from the name and the folder to the file and its
 * ownership, and the library is opened only after these pass. Failures surface as import errors,
 * with a separate type for a module that is not there.
 */
#include "modules/module_library.hpp"

#include <system_error>

#include "core/build_flag.hpp"
#include "core/py_repr.hpp"
#include "platform/process_info.hpp"
#include "platform/shared_library.hpp"

namespace zuv {

namespace fs = std::filesystem;

namespace {

// A loaded module with its library: the object goes first, then the library closes.
struct LibraryModule {
  // Must stay declared before module: members are destroyed in reverse order, and the module's
  // destructor runs code that lives in this library.
  platform::SharedLibrary library;
  std::unique_ptr<DeliveredModule> module;
  ~LibraryModule() { module.reset(); }
};

}  // namespace

fs::path modules_dir() {
  if (IS_RELEASE) return platform::executable_path().parent_path() / "zuv" / "modules";
  return fs::path(ZUV_BUILD_MODULES_DIR);
}

SharedLibraryModuleLoader::SharedLibraryModuleLoader() : folder_(modules_dir()) {}

SharedLibraryModuleLoader::SharedLibraryModuleLoader(fs::path folder)
    : folder_(std::move(folder)) {}

std::shared_ptr<DeliveredModule> SharedLibraryModuleLoader::load(const std::string& name) {
  const std::string quoted = repr_str(name);
  // Tested before the name becomes part of a path.
  if (!is_module_name(name)) throw ModuleNotFoundError("No module named " + quoted);
  if (!folder_.is_absolute()) {
    throw ImportError("Refusing to load module " + quoted + ": the modules folder " +
                      repr_str(folder_.string()) + " is not an absolute path");
  }
  const fs::path file = folder_ / (name + std::string(platform::shared_library_suffix()));
  std::error_code unreadable;
  // Looks at the link itself, so a dangling link counts as present and goes on to the ownership
  // check. A status that cannot be read counts as absent instead of throwing.
  if (!fs::exists(fs::symlink_status(file, unreadable))) {
    throw ModuleNotFoundError("No module named " + quoted);
  }
  fs::path checked;
  try {
    checked = platform::require_owner_only_path(file);
  } catch (const OSError& e) {
    throw ImportError("Refusing to load module " + quoted + ": " + e.what());
  }
  auto loaded = std::make_shared<LibraryModule>();
  try {
    loaded->library = platform::open_shared_library(checked);
  } catch (const OSError& e) {
    throw ImportError(e.what());
  }
  auto entry = reinterpret_cast<ModuleEntry>(loaded->library.symbol(kModuleEntryName));
  if (entry == nullptr) {
    throw ImportError("Module " + quoted + " has no entry point " + repr_str(kModuleEntryName));
  }
  // The entry point receives the program's interface version and answers null to decline it.
  loaded->module.reset(entry(kModuleAbiVersion));
  if (loaded->module == nullptr) {
    throw ImportError("Module " + quoted + " was built for another version of the interfaces");
  }
  // Taken before loaded is moved from in the return below.
  DeliveredModule* module = loaded->module.get();
  // The module's lifetime keeps its library open.
  return std::shared_ptr<DeliveredModule>(std::move(loaded), module);
}

}  // namespace zuv
