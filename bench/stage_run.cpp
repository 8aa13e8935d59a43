// One stage of an update, or the whole run less its two fixed pauses, once in
// a fresh process: for whole-process timing (hyperfine) and peak memory (GNU
// time). The whole run is the updater's own run of the stages and its
// clean-up; the status texts and the bar's updates go to a stand-in UI thread.
//
//   quorla_bench_run hash FILE DIGEST
//   quorla_bench_run download URL PATH
//   quorla_bench_run replace STAGED TARGET
//   quorla_bench_run update            (in the application folder; the API
//                                       base from QUORLA_API_BASE_URL)
//   quorla_bench_run hold BYTES        no stage: fills a buffer of BYTES once,
//                                      the floor under holding one copy of the
//                                      executable in memory
//
// Exits 1 with the stage's message when it fails. With --times (after the
// mode) each stage's milliseconds go to stderr; in the whole run each stage is
// named by its status text and timed from when that text was shown.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gui/gui.h"
#include "system/system.h"
#include "ui_thread.h"
#include "updater/installer.h"
#include "updater/release_client.h"
#include "updater/status_view.h"
#include "updater/updater.h"

namespace {

using Clock = std::chrono::steady_clock;

bool showTimes = false;

struct StageTimer {
  const char* name;
  Clock::time_point started = Clock::now();
  ~StageTimer() {
    if (!showTimes) return;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::fprintf(stderr, "%s %.1f ms\n", name, ms);
  }
};

int failed(const MaybeError& error) {
  std::fprintf(stderr, "quorla_bench_run: %s\n", error->text.c_str());
  return 1;
}

int download(const std::string& url, const std::string& path) {
  gui::ProgressBar bar;
  bench::UiThread ui(bar);
  MaybeError error;
  {
    StageTimer timer{"download"};
    error = downloadWithProgress(path, url, progressOn(bar));
  }
  ui.stop();
  if (error) return failed(error);
  if (showTimes) std::fprintf(stderr, "bar moved %llu times, ended at %g\n",
                              static_cast<unsigned long long>(ui.barMoves()), bar.value);
  return 0;
}

// The worker's run from the lookup to the clean-up; the pauses and the start
// of the new program are left out.
int update() {
  gui::Label statusLine;
  gui::ProgressBar bar;
  bench::UiThread ui(bar, &statusLine);
  MaybeError error = runStages(statusLine, bar);
  if (!error) cleanUp(statusLine);
  const Clock::time_point ended = Clock::now();
  ui.stop();
  if (showTimes) {
    const auto& shown = ui.statusTexts();
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const Clock::time_point next = i + 1 < shown.size() ? shown[i + 1].second : ended;
      // A text applied only after the run ended belongs to a stage that took
      // less than the stand-in's tick.
      const double ms = std::max(0.0, std::chrono::duration<double, std::milli>(next - shown[i].second).count());
      std::fprintf(stderr, "%s %.1f ms\n", shown[i].first.c_str(), ms);
    }
  }
  return error ? failed(error) : 0;
}

// Every page of a fresh buffer written once, as reading a file into it would.
int hold(const char* bytes) {
  const std::size_t size = std::strtoull(bytes, nullptr, 10);
  StageTimer timer{"hold"};
  std::unique_ptr<char[]> buffer(new char[size]);
  std::memset(buffer.get(), 1, size);
  // Keeps the fill from being optimised away.
  volatile char last = size ? buffer[size - 1] : 0;
  (void)last;
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: quorla_bench_run hash FILE DIGEST | download URL PATH |\n"
               "                        replace STAGED TARGET | update | hold BYTES   [--times]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  int first = 2;
  if (argc > 2 && std::strcmp(argv[2], "--times") == 0) {
    showTimes = true;
    first = 3;
  }
  const int operands = argc - first;
  char** operand = argv + first;

  if (mode == "hash" && operands == 2) {
    StageTimer timer{"check"};
    if (MaybeError error = checkSHA256(operand[0], operand[1])) return failed(error);
    return 0;
  }
  if (mode == "download" && operands == 2) return download(operand[0], operand[1]);
  if (mode == "replace" && operands == 2) {
    StageTimer timer{"replace"};
    if (MaybeError error = replaceBinary(operand[0], operand[1])) return failed(error);
    return 0;
  }
  if (mode == "update" && operands == 0) return update();
  if (mode == "hold" && operands == 1) return hold(operand[0]);
  return usage();
}
