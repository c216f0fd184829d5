// The account-chooser parser against python3's ElementTree.fromstring on the same
// UI hierarchy of about 300 KB, as uiautomator writes it. python3's time is
// measured in the same run by bench/ui_bench.py; the ratio closes the report.
#include "bench_support.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "android/ui_chooser.hpp"
#include "android/ui_system_screen.hpp"

namespace {

constexpr zuv::ScreenSize kFrame{720, 1280};

// The strings go in as they are, so a caller passes text already escaped for XML, such as "Castle
// &amp; Keep".
std::string attributes(std::mt19937_64& rng, int index, const std::string& text,
                       const std::string& id, const std::string& package, bool scrollable) {
  // Every box is 400 by 60: left 120 and top 500 give [120,500][520,560]. The largest right and
  // bottom edges are 699 and 1059, so all boxes lie within kFrame.
  const int left = static_cast<int>(rng() % 300), top = static_cast<int>(rng() % 1000);
  const auto flag = [&](bool on) { return on ? "\"true\"" : "\"false\""; };
  return " index=\"" + std::to_string(index) + "\" text=\"" + text + "\" resource-id=\"" + id +
         "\" class=\"android.widget.TextView\" package=\"" + package +
         "\" content-desc=\"\" checkable=\"false\" checked=\"false\" clickable=" +
         flag(rng() % 3 == 0) + " enabled=\"true\" focusable=" + flag(rng() % 2 == 0) +
         " focused=\"false\" scrollable=" + flag(scrollable) +
         " long-clickable=\"false\" password=\"false\" selected=\"false\" "
         "visible-to-user=\"true\" bounds=\"[" +
         std::to_string(left) + "," + std::to_string(top) + "][" + std::to_string(left + 400) +
         "," + std::to_string(top + 60) + "]\"";
}

// A chooser list with many accounts inside a deep tree of ordinary views.
std::string hierarchy(std::size_t target_bytes) {
  // The fixed seed repeats the same draws in every run.
  std::mt19937_64 rng(3);
  const std::string gms = "com.google.android.gms";
  // This scrollable list node stays open; its closing tag comes with the return.
  std::string xml =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">"
      "<node" +
      attributes(rng, 0, "", gms + ":id/list", gms, true) + ">";
  int index = 0;
  // Whole blocks are added until the target is reached, so the text ends up somewhat longer than
  // asked.
  while (xml.size() < target_bytes) {
    // A block uses four indexes: the first has 4 for the outer node and 5, 6 and 7 for its
    // children, and the next starts at 8.
    index += 4;
    const std::string n = std::to_string(index);
    xml += "<node" + attributes(rng, index, "", "", gms, false) + ">";
    // The accented letter takes more than one byte in UTF-8, so the text is not plain ASCII.
    xml += "<node" +
           attributes(rng, index + 1, "Jos\u00E9 Example " + n, gms + ":id/account_display_name",
                      gms, false) +
           " />";
    xml += "<node" +
           attributes(rng, index + 2, "user" + n + "@gmail.com", gms + ":id/account_name", gms,
                      false) +
           " />";
    // A label from another package, with an entity to resolve, stands beside each account.
    xml += "<node" +
           attributes(rng, index + 3, "Castle &amp; Keep", "com.camelgames.superking:id/label",
                      "com.camelgames.superking", false) +
           " />";
    xml += "</node>\n";
  }
  return xml + "</node></hierarchy>";
}

const std::string& dump() {
  // Made on first use and kept, so both parsers and python3 read the same bytes.
  static const std::string text = [] {
    std::string t = hierarchy(300 * 1024);
    std::printf("ui hierarchy: %zu bytes\n", t.size());
    return t;
  }();
  return text;
}

std::optional<double> python_seconds() {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / "zuv-ui-bench.xml";
  // The unnamed stream is flushed and closed at the end of this statement, before python3 opens
  // the file.
  std::ofstream(file, std::ios::binary) << dump();
  // The quotes keep paths with spaces whole in the shell.
  const std::string command =
      "python3 '" ZUV_SOURCE_DIR "/bench/ui_bench.py' '" + file.string() + "'";
  const auto figures = zuv::bench::baseline_figures(command);
  fs::remove(file);
  return zuv::bench::figure(figures, "fromstring");
}

void BM_google_chooser_from_xml(benchmark::State& state) {
  std::size_t rows = 0;
  for (auto _ : state) {
    // No chooser counts as 0 rows, so the rows counter in the table shows whether the parse found
    // the accounts.
    const auto chooser = zuv::google_chooser_from_xml(dump(), kFrame);
    rows = chooser ? chooser->accounts.size() : 0;
    benchmark::DoNotOptimize(chooser);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump().size()));
}

void BM_android_system_screen_from_xml(benchmark::State& state) {
  for (auto _ : state) {
    const auto screen = zuv::android_system_screen_from_xml(dump(), kFrame);
    benchmark::DoNotOptimize(screen);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump().size()));
}

void BM_python3_etree_fromstring(benchmark::State& state) {
  // Static, so python3 is started once even if the library calls this function again.
  static const std::optional<double> seconds = python_seconds();
  zuv::bench::report_baseline(state, seconds);
}

// python3's figure is its best of five rounds; ours is the best of five repetitions.
// Both count processor time, so that other work on a busy machine does not count.
double best(const std::vector<double>& times) {
  // Needs at least one time, since the smallest is dereferenced; the library passes one per
  // repetition.
  return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_google_chooser_from_xml)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("best", best);
BENCHMARK(BM_android_system_screen_from_xml)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("best", best);
// The time is handed over, not measured around the loop, so a single iteration is enough.
BENCHMARK(BM_python3_etree_fromstring)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Prints python3's time over ours for each parser after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Of the repeated cases only the "best" aggregate is kept; single repetitions, mean and the like
  // are passed over.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // The best of the repetitions, or the single figure of python3's case.
      const bool single = run.repetitions <= 1;
      if (single || run.aggregate_name == "best") {
        // Keyed by the bare function name, without the suffixes for iterations and repeats, as
        // Finalize looks it up. python3's figure is a manual time, which the library reports as
        // real time, while ours is processor time.
        times_[run.run_name.function_name] =
            single ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto python = times_.find("BM_python3_etree_fromstring");
    // With a filter that leaves python3's case out there is nothing to compare with.
    if (python == times_.end()) return;
    for (const char* ours : {"BM_google_chooser_from_xml", "BM_android_system_screen_from_xml"}) {
      const auto it = times_.find(ours);
      if (it == times_.end()) continue;
      // Above 1 means ours is faster: 12 ms against 3 ms prints 4.00x.
      std::printf("%-36s %9.3fms   python3 fromstring %9.3fms   python3 / ours %6.2fx\n", ours,
                  it->second, python->second, python->second / it->second);
    }
  }

 private:
  // Times are in the unit each benchmark was registered with. All three use milliseconds, and the
  // ratio holds only while they agree.
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return zuv::bench::run_benchmarks(argc, argv, reporter);
}
