// A stream-mode controller in a private data folder, without LDPlayer tools, with
// login caches whose castle rows are never needed, and a worker the test holds
// alive until it lets it end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "ldplayer/instance_list.hpp"
#include "login_cache/login_cache_services.hpp"
#include "login_cache/packet_auth_store.hpp"
#include "settings/config_journal.hpp"
#include "settings/settings_store.hpp"
#include "support/test_env.hpp"
#include "workers/controller.hpp"
#include "workers/controller_sandbox.hpp"

namespace zuv::testing {

namespace fs = std::filesystem;

// A worker thread that stays alive until release(); end() also waits for it.
class HeldWorker {
 public:
  HeldWorker(MultiEmulatorController& controller, std::int64_t index) {
    controller._launch_worker(index, [this](const WorkerRecordPtr&) { released_.wait(); });
    thread_ = controller._locked([&] { return controller._worker_record(index)->thread; });
  }
  ~HeldWorker() { end(); }
  void end() {
    if (!ended_) release_.set_value();
    ended_ = true;
    thread_->join();
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::shared_ptr<WorkerThread> thread_;
  bool ended_ = false;
};

class StreamTableTest : public ::testing::Test, public ControllerSandbox {
 protected:
  // A controller over a fresh store of the settings file, with LDPlayer instances
  // of these indices in its inventory.
  void make(const std::vector<int>& ld_indices = {}) {
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    for (const int index : ld_indices) {
      const std::string line =
          std::to_string(index) + ",LD" + std::to_string(index) + ",0,0,0,-1,-1";
      options.instances.push_back(std::make_shared<const LDInstance>(parse_list2(line).at(0)));
    }
    options.services.login_cache_services = services;
    // The commits' file steps are the test's `file_ops` as they are at each step.
    options.services.config_file_ops.write = [this](const fs::path& path, std::string_view data) {
      file_ops.write(path, data);
    };
    options.services.config_file_ops.remove = [this](const fs::path& path) {
      file_ops.remove(path);
    };
    options.services.config_file_ops.sync_folder = [this](const fs::path& folder) {
      file_ops.sync_folder(folder);
    };
    // The store's own writes go through `store_ops`, as they are at each write.
    SettingsStoreIo io;
    io.file_ops.write = [this](const fs::path& path, std::string_view data) {
      store_ops.write(path, data);
    };
    controller = std::make_unique<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file, std::move(io))),
        std::move(options));
  }
  // make(), then `count` streams added.
  void make_streams(int count, const std::vector<int>& ld_indices = {}) {
    make(ld_indices);
    for (int i = 0; i < count; ++i)
      controller->add_stream();
  }

  SettingsStore& store() { return *controller->settings; }
  Json table() { return store().streams().value(); }
  Json saved() const { return json_loads(read(settings_file)); }
  fs::path accounts_file() const { return settings_file.parent_path() / kAccountsFileName; }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // --- Login caches ---------------------------------------------------------

  fs::path cache_folder() const { return settings_file.parent_path() / "packet-auth"; }
  // Saves a login template under the stream name, marked with `sid`.
  void cache(const std::string& name, int sid) {
    PacketAuthStore::for_stream(services, cache_folder(), std::nullopt, name)
        ->set_template(Json{{"action", 10000}, {"commReq", {{"cv", 1}, {"sid", sid}}}});
  }
  // The mark of the template a stream of that name finds, or null.
  Json cached_sid(const std::string& name) {
    const Json found =
        PacketAuthStore::for_stream(services, cache_folder(), std::nullopt, name)->template_();
    return found.is_null() ? Json(nullptr) : found["commReq"]["sid"];
  }
  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    if (!fs::exists(cache_folder())) return names;
    for (const auto& entry : fs::directory_iterator(cache_folder()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The file steps of the controller's commits, and of the store's own writes; a test
  // fails them by replacing one.
  ConfigFileOps file_ops = durable_config_file_ops();
  ConfigFileOps store_ops = durable_config_file_ops();
  std::unique_ptr<MultiEmulatorController> controller;
};

}  // namespace zuv::testing
