// The stage operations timed inside one process: checkSHA256 on a staged
// file, and downloadWithProgress with a real progress bar whose updates a
// stand-in UI thread applies. Each repetition is one call.
//
//   quorla_bench --file=PATH --digest=HEX --label=64MiB
//                [--url=http=URL] [--url=https=URL] [--staging=DIR]
//                [benchmark flags: --benchmark_repetitions=N, --benchmark_out=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gui/gui.h"
#include "system/system.h"
#include "ui_thread.h"
#include "updater/installer.h"
#include "updater/release_client.h"
#include "updater/status_view.h"

namespace {

// Filled from this program's own flags: label defaults to "file" and staging to ".", and urls
// keeps each --url pair in the order given, each of which becomes one download benchmark.
struct Settings {
  std::string file;
  std::string digest;
  std::string label = "file";
  std::string staging = ".";
  std::vector<std::pair<std::string, std::string>> urls;  // scheme name, address
};

// Adds min and max over a benchmark's repetitions to the statistics the library already reports,
// each computed over the per-repetition values.
void addStatistics(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

// Each iteration is one full checkSHA256 call; any error marks the benchmark skipped with the
// error's text. The bytes count is iterations times the file size, so the library also reports
// throughput.
void hashFile(benchmark::State& state, const Settings& settings) {
  for (auto _ : state) {
    if (MaybeError error = checkSHA256(settings.file, settings.digest)) {
      state.SkipWithError(error->text.c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(settings.file)));
}

void download(benchmark::State& state, const Settings& settings, const std::string& url) {
  const std::string staged = sys::joinPath(settings.staging, "Quorla.exe");
  std::uint64_t moves = 0;
  for (auto _ : state) {
    gui::ProgressBar bar;
    bench::UiThread ui(bar);
    MaybeError error = downloadWithProgress(staged, url, progressOn(bar));
    // stop() runs the updates still queued, so the bar's final value and the move count are only
    // complete after it.
    ui.stop();
    if (error) {
      state.SkipWithError(error->text.c_str());
      return;
    }
    // A download counts only if the bar ends at exactly 1.0.
    if (bar.value != 1.0) {
      state.SkipWithError("the bar did not end full");
      return;
    }
    moves += ui.barMoves();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(staged)));
  // kAvgIterations divides the summed moves by the iterations, giving moves per download.
  state.counters["bar_moves"] = benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kAvgIterations);
}

// Takes our own flags out of argv, leaving the benchmark library's.
Settings parseSettings(int& argc, char** argv) {
  Settings settings;
  // Starts at 1 to keep argv[0]; unrecognised arguments are packed to the front so the benchmark
  // library later sees only its own flags.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Returns the text after the prefix, e.g. "--label=64MiB" gives "64MiB", or null when arg
    // lacks it.
    auto value = [&](const char* name) -> const char* {
      const std::size_t n = std::strlen(name);
      return arg.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--file=")) settings.file = v;
    else if (const char* v = value("--digest=")) settings.digest = v;
    else if (const char* v = value("--label=")) settings.label = v;
    else if (const char* v = value("--staging=")) settings.staging = v;
    else if (const char* v = value("--url=")) {
      const std::string pair = v;
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "quorla_bench: --url=NAME=ADDRESS expected, got %s\n", argv[i]);
        std::exit(2);
      }
      settings.urls.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  // Static so the capture-less hashing lambda can still refer to it and it outlives every
  // registered benchmark.
  static Settings settings = parseSettings(argc, argv);
  if (!settings.file.empty()) {
    auto* b = benchmark::RegisterBenchmark(("checkSHA256/" + settings.label).c_str(),
                                           [](benchmark::State& s) { hashFile(s, settings); });
    // With one iteration and real time, each repetition times exactly one call by wall clock; the
    // repetition count comes from --benchmark_repetitions.
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    addStatistics(b);
  }
  for (const auto& [scheme, url] : settings.urls) {
    const std::string address = url;
    auto* b = benchmark::RegisterBenchmark(("downloadWithProgress/" + scheme + "/" + settings.label).c_str(),
                                           [address](benchmark::State& s) { download(s, settings, address); });
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    addStatistics(b);
  }
  // Registration must come first; leftover unknown flags end the run with status 2.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
