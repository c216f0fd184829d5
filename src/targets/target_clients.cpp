/*
 * Puts the console client and the adb client behind the two access interfaces, so that proofs,
 * captures and input need not know the concrete classes. Each adapter method passes its arguments
 * on unchanged and adds no caching, locking or error translation: blocking and exceptions are
 * those of the client. The two factory functions at the end are the way to obtain an adapter, as
 * the classes themselves are local to this code.
 */
#include "targets/target_clients.hpp"

#include "android/adb_client.hpp"
#include "ldplayer/ldconsole_client.hpp"

namespace zuv {
namespace {

// Holds the client by non-const reference, since listing instances and running verbs are non-const
// calls in the interface too.
class LDConsoleAccess final : public ConsoleAccess {
 public:
  explicit LDConsoleAccess(LDConsoleClient& client) : client_(client) {}
  std::filesystem::path executable() const override { return client_.executable(); }
  std::vector<LDInstance> instances() override { return client_.instances(); }
  std::string command(const std::vector<std::string>& args) override {
    return client_.command(args);
  }
  std::string indexed_adb(std::int64_t index, const std::string& command_text) override {
    return client_.indexed_adb(index, command_text);
  }
  std::optional<std::pair<std::int64_t, std::int64_t>> lifecycle_epoch(
      std::int64_t index) const override {
    return client_.lifecycle_epoch(index);
  }
  std::int64_t topology_epoch() const override { return client_.topology_epoch(); }

 private:
  LDConsoleClient& client_;
};

// Holds the client by const reference; even input such as tap and swipe is const here, because it
// changes the device and not the adapter.
class ADBClientAccess final : public AdbAccess {
 public:
  explicit ADBClientAccess(const ADBClient& client) : client_(client) {}
  std::filesystem::path executable() const override { return client_.executable(); }
  std::vector<ADBDevice> devices() const override { return client_.devices(); }
  std::string shell(const ADBAddress& address,
                    const std::vector<std::string>& args) const override {
    return client_.shell(address, args);
  }
  std::int64_t connection_epoch() const override { return client_.connection_epoch(); }
  // Asked of the class and not of client_, so the answer does not depend on which client this
  // adapter wraps.
  std::optional<std::int64_t> server_epoch() const override { return ADBClient::server_epoch(); }
  std::vector<std::uint64_t> server_listener() const override { return client_.server_listener(); }
  Resolution resolution(const ADBAddress& address) const override {
    return client_.resolution(address);
  }
  std::pair<std::string, ScreenSize> screenshot(const ADBAddress& address) const override {
    return client_.screenshot(address);
  }
  std::string ui_hierarchy(const ADBAddress& address) const override {
    return client_.ui_hierarchy(address);
  }
  // The client's return value is dropped, here and in the other input methods. The interface gives
  // the caller no result, so a failure can reach it only as an exception.
  void tap(const ADBAddress& address, std::int64_t x, std::int64_t y) const override {
    (void)client_.tap(address, x, y);
  }
  void swipe(const ADBAddress& address, std::int64_t x1, std::int64_t y1, std::int64_t x2,
             std::int64_t y2, std::int64_t duration) const override {
    (void)client_.swipe(address, x1, y1, x2, y2, duration);
  }
  void back(const ADBAddress& address) const override { (void)client_.back(address); }
  void home(const ADBAddress& address) const override { (void)client_.home(address); }
  void text(const ADBAddress& address, const std::string& text) const override {
    (void)client_.text(address, text);
  }
  void key(const ADBAddress& address, const std::string& keycode) const override {
    (void)client_.key(address, keycode);
  }

 private:
  const ADBClient& client_;
};

}  // namespace

// The shared pointer owns the adapter alone; releasing the last copy does not touch the client.
std::shared_ptr<ConsoleAccess> console_access(LDConsoleClient& client) {
  return std::make_shared<LDConsoleAccess>(client);
}

std::shared_ptr<AdbAccess> adb_access(const ADBClient& client) {
  return std::make_shared<ADBClientAccess>(client);
}

}  // namespace zuv
