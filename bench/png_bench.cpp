// png_dimensions on screencap-sized PNGs, beside Debian's pngcheck on the same
// files (one pngcheck process checks many copies, so its start-up cost is spread).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "android/png_validation.hpp"
#include "support/png_builder.hpp"

namespace {

using zuv::testing::be32;

std::string chunk(const std::string& type, const std::string& body) {
  return zuv::testing::png_chunk(type, body);
}

// An RGBA screen like a game's: flat panels, gradients and a noisy area, compressed
// at zlib's default level as Android's screencap does, in 64 KiB IDAT chunks.
std::string screencap(std::uint32_t width, std::uint32_t height) {
  std::mt19937 random(42);
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (width * 4 + 1));
  for (std::uint32_t y = 0; y < height; ++y) {
    raw += '\0';
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool noisy = x > width / 3 && x < width / 2 && y > height / 4;
      const auto r = static_cast<char>(noisy ? random() : (x * 255 / width));
      const auto g = static_cast<char>(noisy ? random() : (y * 255 / height));
      const auto b = static_cast<char>((x / 64 + y / 64) % 2 ? 200 : 40);
      raw += {r, g, b, '\xff'};
    }
  }
  const std::string compressed = zuv::testing::zlib_compress(raw);
  std::string png = zuv::testing::kPngSignature;
  png += chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5));
  for (std::size_t at = 0; at < compressed.size(); at += 65536) {
    png += chunk("IDAT", compressed.substr(at, 65536));
  }
  return png + chunk("IEND", "");
}

struct Capture {
  std::string bytes;
  std::filesystem::path file;
};

const Capture& capture(std::uint32_t width, std::uint32_t height) {
  static std::map<std::pair<std::uint32_t, std::uint32_t>, Capture> cache;
  auto& entry = cache[{width, height}];
  if (entry.bytes.empty()) {
    entry.bytes = screencap(width, height);
    entry.file = std::filesystem::temp_directory_path() /
                 ("zuv-bench-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    std::ofstream(entry.file, std::ios::binary) << entry.bytes;
  }
  return entry;
}

void BM_png_dimensions(benchmark::State& state) {
  const auto& c = capture(static_cast<std::uint32_t>(state.range(0)),
                          static_cast<std::uint32_t>(state.range(1)));
  for (auto _ : state)
    benchmark::DoNotOptimize(zuv::png_dimensions(c.bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}

void BM_pngcheck(benchmark::State& state) {
  const auto& c = capture(static_cast<std::uint32_t>(state.range(0)),
                          static_cast<std::uint32_t>(state.range(1)));
  constexpr int kCopies = 20;
  std::string command = "pngcheck -q";
  for (int i = 0; i < kCopies; ++i)
    command += " " + c.file.string();
  command += " >/dev/null";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("pngcheck failed");
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds / kCopies);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}

BENCHMARK(BM_png_dimensions)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pngcheck)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
