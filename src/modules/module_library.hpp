// Delivered modules as native libraries in the program's own modules folder.
//
// A module named "zuv.packet_capture" is the file "zuv.packet_capture.so" (".dll"
// on Windows) directly in the modules folder. The folder is "zuv/modules" beside
// the executable in a packaged release, and the build tree's folder of stand-in
// modules otherwise. Nothing is ever loaded from the working folder, from a
// relative path, or from a file or folder that another user could replace.
//
// Entry point (C linkage, so its name is not mangled):
//
//   extern "C" zuv::DeliveredModule* zuv_module_entry(std::uint32_t abi_version);
//
// The loader calls it once with kModuleAbiVersion. The module answers a new object
// (the loader owns it and deletes it before the library closes), or null when it was
// built for another version of these interfaces. Both sides are built by the same
// compiler with the same standard library: the interfaces pass C++ objects,
// std::function and exceptions directly. The library leaves the system's symbols
// (errors, RunControl, the ADB client, the emulator manager, the JSON codec)
// undefined; they bind to the program's own copies when it is loaded, so a module
// shares the program's per-thread command budget and its locks. A program that
// loads modules is linked with zuv_module_host() (cmake/ZuvArea.cmake).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "modules/module_registry.hpp"

namespace zuv {

// Raised to the interfaces' version whenever a declaration in them changes.
inline constexpr std::uint32_t kModuleAbiVersion = 1;
inline constexpr const char* kModuleEntryName = "zuv_module_entry";
using ModuleEntry = DeliveredModule* (*)(std::uint32_t abi_version);

// Defines the entry point of a module library whose module type is `Type`.
// A definition, not an expression: nothing to parenthesise.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZUV_MODULE_ENTRY(Type)                                                     \
  extern "C" ::zuv::DeliveredModule* zuv_module_entry(std::uint32_t abi_version) { \
    return abi_version == ::zuv::kModuleAbiVersion ? new Type() : nullptr;         \
  }
// NOLINTEND(bugprone-macro-parentheses)

// The program's modules folder (see above). Does not check that it exists.
// Raises OSError when the executable's path is unknown.
std::filesystem::path modules_dir();

class SharedLibraryModuleLoader : public ModuleLoader {
 public:
  // Loads from modules_dir().
  SharedLibraryModuleLoader();
  // Loads from `folder`, which must be absolute (tests use their own folders).
  explicit SharedLibraryModuleLoader(std::filesystem::path folder);

  const std::filesystem::path& folder() const noexcept { return folder_; }

  // Raises ModuleNotFoundError "No module named '<name>'" when the folder has no
  // such file; ImportError "Refusing to load module '<name>': <reason>" when the
  // file, its folder or a folder above could be replaced by another user or the
  // folder is relative; ImportError with the system loader's text when the library
  // cannot be opened; ImportError when it has no entry point or refuses this
  // version; and what the module's initialisation raises.
  std::shared_ptr<DeliveredModule> load(const std::string& name) override;

 private:
  std::filesystem::path folder_;
};

}  // namespace zuv
