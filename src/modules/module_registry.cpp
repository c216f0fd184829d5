/*
 * Keeps modules in a map by name, guarded by one lock. An import looks in the map first, then
 * checks the name and asks the loader, and stores only a non-null answer. Lookups through find use
 * the same map and lock but never reach the loader.
 */
#include "modules/module_registry.hpp"

#include "core/py_repr.hpp"
#include "modules/module_library.hpp"

namespace zuv {

namespace {

bool is_word_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_word_char(char c) {
  return is_word_start(c) || (c >= '0' && c <= '9');
}

}  // namespace

bool is_module_name(const std::string& name) {
  // True while the next character must open a word, so "a..b" fails at its second dot and "a.1" at
  // the digit.
  bool word_start = true;
  for (char c : name) {
    if (c == '.') {
      if (word_start) return false;
      word_start = true;
    } else if (word_start ? is_word_start(c) : is_word_char(c)) {
      word_start = false;
    } else {
      return false;
    }
  }
  // Still true for an empty name or one ending in a dot, such as "zuv.", so both are refused.
  return !word_start;
}

ModuleRegistry::ModuleRegistry(std::shared_ptr<ModuleLoader> loader) : loader_(std::move(loader)) {}

DeliveredModule& ModuleRegistry::import_module(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Comes before the loader check, so a registered module is found even when the loader is null.
  if (auto found = modules_.find(name); found != modules_.end()) return *found->second;
  if (!is_module_name(name) || loader_ == nullptr) {
    throw ModuleNotFoundError("No module named " + repr_str(name));
  }
  // The lock stays held during the load, so is_loaded in another thread waits until it ends.
  std::shared_ptr<DeliveredModule> module = loader_->load(name);
  if (module == nullptr) throw ModuleNotFoundError("No module named " + repr_str(name));
  return *modules_.emplace(name, std::move(module)).first->second;
}

bool ModuleRegistry::is_loaded(const std::string& name) const {
  return find(name) != nullptr;
}

DeliveredModule* ModuleRegistry::find(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto found = modules_.find(name);
  return found == modules_.end() ? nullptr : found->second.get();
}

void ModuleRegistry::register_module(const std::string& name,
                                     std::shared_ptr<DeliveredModule> module) {
  if (!is_module_name(name)) throw ValueError("Invalid module name: " + repr_str(name));
  if (module == nullptr) throw ValueError("No module given for " + repr_str(name));
  std::lock_guard<std::recursive_mutex> guard(lock_);
  modules_[name] = std::move(module);
}

void ModuleRegistry::throw_not_offered(const char* name, const char* member) {
  throw ImportError("cannot import name " + repr_str(member) + " from " + repr_str(name));
}

ModuleRegistry& process_modules() {
  // Never destroyed: objects made by modules may live until the process ends.
  static auto* registry = new ModuleRegistry(std::make_shared<SharedLibraryModuleLoader>());
  return *registry;
}

}  // namespace zuv
