/*
 * Carries out one start, stop or inspect request on an LDPlayer instance by running the folder's
 * console program and reading the state it leaves. run() checks the folder and the instance, then
 * takes a single branch. Cancelled or Failed, thrown at any depth, unwinds to run(), which reports
 * it and returns status 1. Whether the instance runs is always read anew from the folder's state,
 * since a console exit status of 0 alone does not prove that it started or stopped.
 */
#include "lifecycle_helper.hpp"

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim_host.hpp"
#include "sim_state.hpp"

namespace zuv::sim {
namespace fs = std::filesystem;
namespace {

// Separate from Failed so that run() can log a cancellation without writing to standard error.
struct Cancelled : std::runtime_error {
  Cancelled() : std::runtime_error("cancel file found") {}
};

struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Helper {
 public:
  explicit Helper(const HelperRequest& request) : request_(request), ld_(request.ld_directory) {}

  int run() {
    try {
      if (!fs::is_regular_file(ld_.console_program())) {
        throw Failed("No LDPlayer console in " + ld_.folder().string());
      }
      if (!ld_.has(request_.index)) {
        throw Failed("LDPlayer instance " + std::to_string(request_.index) + " does not exist");
      }
      // Inspect wins over stop, and a request with neither flag is a start, even when only recover
      // is set.
      if (request_.inspect) {
        inspect();
      } else if (request_.stop) {
        stop();
      } else {
        start();
      }
      return 0;
    } catch (const Cancelled&) {
      line("Cancelled: the cancel file appeared; stopping the lifecycle helper");
    } catch (const Failed& e) {
      line(std::string("Failed: ") + e.what());
      // Repeated without the prefix on standard error, so the caller gets the reason even when a
      // log file takes the lines.
      std::cerr << e.what() << "\r\n";
    }
    return 1;
  }

 private:
  std::string index_text() const { return std::to_string(request_.index); }

  void line(const std::string& text) {
    if (request_.log_path) {
      append_lines(*request_.log_path, text + "\r\n");
    } else {
      std::cout << text << "\r\n" << std::flush;
    }
  }

  void check_cancel() const {
    std::error_code ec;
    // With the error code overload, a path that is empty or cannot be examined counts as no cancel
    // request instead of throwing.
    if (fs::exists(request_.cancel_path, ec)) throw Cancelled();
  }

  bool running() const { return ld_.running_pid(request_.index).has_value(); }

  void console(const std::string& verb) {
    std::string output;
    int status =
        run_program({ld_.console_program().string(), verb, "--index", index_text()}, &output);
    auto end = output.find_last_not_of("\r\n");
    // line() adds its own line break, so trailing ones are cut here; output that is empty or only
    // line breaks logs nothing.
    if (end != std::string::npos) line("ldconsole " + verb + ": " + output.substr(0, end + 1));
    if (status != 0) {
      throw Failed("ldconsole " + verb + " exited with status " + std::to_string(status));
    }
  }

  void stop_instance() {
    line("Dispatching LDPlayer quit: index=" + index_text());
    console("quit");
    if (running()) throw Failed("LDPlayer backend still running: index=" + index_text());
    line("LDPlayer backend stopped: index=" + index_text());
  }

  void stop() {
    check_cancel();
    if (!running()) {
      line("LDPlayer instance " + index_text() + " is not running");
      return;
    }
    stop_instance();
  }

  void start() {
    check_cancel();
    if (request_.recover && running()) {
      line("Recovery: restarting LDPlayer instance " + index_text());
      stop_instance();
      // Stopping can take a while, so the cancel file is looked for again before the instance is
      // brought back up.
      check_cancel();
    }
    Json record = ld_.instance(request_.index);
    if (!record["root_enabled"].get<bool>() || !record["local_adb_enabled"].get<bool>()) {
      // LDPlayer rewrites an instance's configuration when it stops, so edit it stopped.
      if (running()) stop_instance();
      // Tested after the stop, so a refused edit leaves a previously running instance stopped.
      if (record["config_edit_denied"].get<bool>()) {
        throw Failed("Could not edit the configuration of LDPlayer " + index_text() +
                     ": Access is denied.");
      }
      record["root_enabled"] = true;
      record["local_adb_enabled"] = true;
      ld_.save_instance(request_.index, record);
      line("Enabled root and local ADB: index=" + index_text());
    }
    // Last check before the launch. A cancellation found later, in wait_for_boot(), ends the wait
    // but leaves the launched instance running.
    check_cancel();
    if (running()) {
      line("LDPlayer instance " + index_text() + " is already running");
    } else {
      line("Starting LDPlayer instance " + index_text());
      console("launch");
    }
    wait_for_boot();
    line("LDPlayer instance " + index_text() +
         " is ready: adb port=" + std::to_string(device_port(request_.index)));
  }

  void wait_for_boot() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kBootWaitSeconds);
    // Boot state is tested first, so an instance that has booted counts as ready even if the
    // cancel file or the deadline arrives in the same round.
    while (!ld_.booted(request_.index)) {
      check_cancel();
      if (!running()) throw Failed("LDPlayer instance " + index_text() + " stopped while booting");
      if (std::chrono::steady_clock::now() >= deadline) {
        throw Failed("LDPlayer instance " + index_text() + " did not finish booting within " +
                     std::to_string(kBootWaitSeconds) + " s");
      }
      sleep_ms(100);
    }
  }

  void inspect() {
    int port = device_port(request_.index);
    std::string head = " port=" + std::to_string(port) + " owners=";
    if (!port_listening(port)) {
      line("ADB listener: missing" + head);
      return;
    }
    auto pid = ld_.running_pid(request_.index);
    std::string device_port_text;
    try {
      device_port_text = read_file(ld_.device_dir(request_.index) / "port");
    } catch (const std::exception&) {
    }
    // The leading zero lets a missing or empty port file parse as 0, which matches no listening
    // port, while "5555" becomes "05555" and still reads as 5555. Ownership needs both a live pid
    // and a matching recorded port.
    if (pid && std::stoi("0" + device_port_text) == port) {
      line("ADB listener: owned" + head + std::to_string(*pid) + ":" + kDeviceProgram);
    } else {
      line("ADB listener: unverified" + head + "unknown");
    }
  }

  HelperRequest request_;
  LdFolder ld_;
};

}  // namespace

int run_lifecycle_helper(const HelperRequest& request) {
  return Helper(request).run();
}

}  // namespace zuv::sim
