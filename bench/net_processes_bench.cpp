// Which server listens on a port, asked before every reused read: the listener stamps
// (socket diagnostics, listeners only) beside reading the kernel's two TCP tables and
// beside the full owner query (the tables and every process's descriptors), which a
// server identity by PID and start time would need.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/net_processes.hpp"

namespace {

// A listener on a free loopback port, open for the whole run.
int listening_port() {
  static const int port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return static_cast<int>(ntohs(address.sin_port));
  }();
  return port;
}

void BM_listener_stamps(benchmark::State& state) {
  const auto& query = zuv::platform::system_net_processes();
  const int port = listening_port();
  for (auto _ : state)
    benchmark::DoNotOptimize(query.listener_stamps(port));
}
BENCHMARK(BM_listener_stamps);

void BM_proc_tcp_tables(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(path);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      benchmark::DoNotOptimize(text);
    }
  }
}
BENCHMARK(BM_proc_tcp_tables);

void BM_full_owner_query(benchmark::State& state) {
  const auto& query = zuv::platform::system_net_processes();
  for (auto _ : state)
    benchmark::DoNotOptimize(query.tcp_connections());
}
BENCHMARK(BM_full_owner_query);

}  // namespace

BENCHMARK_MAIN();
