#pragma once
// A stand-in for the updater's UI thread when a stage runs without a window:
// it runs the handed-over functions (the bar's updates, the status texts),
// keeps count of how often the bar moved and, when it watches a status line,
// notes when each new status text was applied.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/gui.h"

namespace bench {

class UiThread {
 public:
  using Clock = std::chrono::steady_clock;

  explicit UiThread(const gui::ProgressBar& bar, const gui::Label* statusLine = nullptr);
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Runs what is still queued, then stops the thread.
  void stop();
  // How many times the bar's value changed; valid after stop().
  std::uint64_t barMoves() const { return barMoves_; }
  // Each status text as it was applied, with the time (to about a
  // millisecond); valid after stop().
  const std::vector<std::pair<std::string, Clock::time_point>>& statusTexts() const { return statusTexts_; }

 private:
  void run();

  const gui::ProgressBar& bar_;
  const gui::Label* statusLine_;
  std::atomic<bool> stopping_{false};
  std::uint64_t barMoves_ = 0;
  std::vector<std::pair<std::string, Clock::time_point>> statusTexts_;
  std::thread thread_;
};

}  // namespace bench
