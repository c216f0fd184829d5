// png_dimensions on screencap-sized PNGs, beside Debian's pngcheck on the same
// files (one pngcheck process checks many copies, so its start-up cost is spread).
// Both sides are compared in CPU time: the process's own for png_dimensions, the
// child's user and system time for pngcheck. The run ends with the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "android/png_validation.hpp"
#include "support/png_builder.hpp"

namespace {

using zuv::testing::be32;

// Every part of the file goes through this one call, so IHDR, IDAT and IEND get their framing from
// the same builder.
std::string chunk(const std::string& type, const std::string& body) {
  return zuv::testing::png_chunk(type, body);
}

// An RGBA screen like a game's: flat panels, gradients and a noisy area, compressed
// at zlib's default level as Android's screencap does, in 64 KiB IDAT chunks.
std::string screencap(std::uint32_t width, std::uint32_t height) {
  // The fixed seed makes each run build the same pixels, so figures from different runs describe
  // the same image.
  std::mt19937 random(42);
  std::string raw;
  // Each row takes four bytes per pixel plus one filter byte: 1280x720 needs 720 * 5121 =
  // 3,687,120 bytes.
  raw.reserve(static_cast<std::size_t>(height) * (width * 4 + 1));
  for (std::uint32_t y = 0; y < height; ++y) {
    // A PNG row starts with its filter type; 0 means the pixel bytes follow unfiltered.
    raw += '\0';
    for (std::uint32_t x = 0; x < width; ++x) {
      // At 1280x720 this picks columns 427 to 639 of rows 181 to 719, about an eighth of the
      // screen, which zlib can hardly shrink.
      const bool noisy = x > width / 3 && x < width / 2 && y > height / 4;
      const auto r = static_cast<char>(noisy ? random() : (x * 255 / width));
      const auto g = static_cast<char>(noisy ? random() : (y * 255 / height));
      // Squares of 64 pixels alternate by the parity of the sum: (64, 0) gives 1 and 200, (64, 64)
      // gives 2 and 40.
      const auto b = static_cast<char>((x / 64 + y / 64) % 2 ? 200 : 40);
      raw += {r, g, b, '\xff'};
    }
  }
  const std::string compressed = zuv::testing::zlib_compress(raw);
  std::string png = zuv::testing::kPngSignature;
  // The five bytes are bit depth 8, colour type 6 (RGBA), then compression, filter and interlace
  // 0. The explicit length keeps the zero bytes, at which a plain C string would end.
  png += chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5));
  // A decoder joins the IDAT bodies, so the cuts may fall anywhere. substr shortens the last
  // piece: 150,000 bytes give 65536, 65536 and 18928.
  for (std::size_t at = 0; at < compressed.size(); at += 65536) {
    png += chunk("IDAT", compressed.substr(at, 65536));
  }
  return png + chunk("IEND", "");
}

struct Capture {
  std::string bytes;
  std::filesystem::path file;
};

// Builds an image on the first request for its size and returns the stored one afterwards. The
// reference stays valid as other sizes are added, since a std::map does not move its entries.
const Capture& capture(std::uint32_t width, std::uint32_t height) {
  static std::map<std::pair<std::uint32_t, std::uint32_t>, Capture> cache;
  auto& entry = cache[{width, height}];
  if (entry.bytes.empty()) {
    entry.bytes = screencap(width, height);
    entry.file = std::filesystem::temp_directory_path() /
                 ("zuv-bench-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    // The temporary stream closes at the end of this statement, so the data has left its buffer
    // before pngcheck opens the file.
    std::ofstream(entry.file, std::ios::binary) << entry.bytes;
  }
  return entry;
}

extern "C" char** environ;

// RUSAGE_CHILDREN covers only children that have ended and been waited for, so a difference of two
// readings is complete only once run_pngcheck has returned.
double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Runs pngcheck -q on the files directly (no shell), its output to the null device.
bool run_pngcheck(const std::vector<std::string>& files) {
  // The array holds pointers into files, which must therefore outlive the spawn; the casts only
  // satisfy the char* signature.
  std::vector<char*> argv = {const_cast<char*>("pngcheck"), const_cast<char*>("-q")};
  for (const auto& file : files)
    argv.push_back(const_cast<char*>(file.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "pngcheck", &actions, nullptr, argv.data(), environ);
  // Released before rc is looked at, so a failed spawn frees the actions too.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // Waiting also adds the child's time to what children_cpu_seconds reads. Death by a signal
  // counts as failure, like a non-zero exit.
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_png_dimensions(benchmark::State& state) {
  // The image is fetched before the loop, so building it is not timed.
  const auto& c = capture(static_cast<std::uint32_t>(state.range(0)),
                          static_cast<std::uint32_t>(state.range(1)));
  for (auto _ : state)
    benchmark::DoNotOptimize(zuv::png_dimensions(c.bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}

// Each iteration reports pngcheck's CPU time per file.
void BM_pngcheck(benchmark::State& state) {
  const auto& c = capture(static_cast<std::uint32_t>(state.range(0)),
                          static_cast<std::uint32_t>(state.range(1)));
  constexpr int kCopies = 20;
  const std::vector<std::string> files(kCopies, c.file.string());
  for (auto _ : state) {
    const double before = children_cpu_seconds();
    if (!run_pngcheck(files)) state.SkipWithError("pngcheck failed");
    // If 20 copies take 0.9 s together, the iteration is recorded as 45 ms, which matches the
    // single file counted in the bytes processed.
    state.SetIterationTime((children_cpu_seconds() - before) / kCopies);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}

BENCHMARK(BM_png_dimensions)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
// Manual time is needed because the work is done in another process, which this process's own CPU
// clock does not count.
BENCHMARK(BM_pngcheck)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Keeps each benchmark's median CPU time per call (pngcheck: its manual time).
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Single repetitions and the other aggregates are passed over. A key reads like
  // "BM_pngcheck/1280/720", the form main looks up.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name;
      const std::string size = run.run_name.args;
      medians[name + "/" + size] =
          name == "BM_pngcheck" ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = "--benchmark_repetitions=7";
  // Inserted right after the program name, so the same flags given on the command line come later
  // and win.
  args.insert(args.begin() + 1, {interleave.data(), repetitions.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"1280/720", "1920/1080"}) {
    // A benchmark that was filtered out or failed has no median; the lookup then yields 0 and the
    // size is left out of the summary.
    const double ours = reporter.medians[std::string("BM_png_dimensions/") + size];
    const double theirs = reporter.medians[std::string("BM_pngcheck/") + size];
    if (ours > 0 && theirs > 0) {
      std::printf(
          "%s: png_dimensions %.2f ms CPU, pngcheck %.2f ms CPU per file: pngcheck / "
          "png_dimensions = %.2f\n",
          size, ours, theirs, theirs / ours);
    }
  }
  benchmark::Shutdown();
  return 0;
}
