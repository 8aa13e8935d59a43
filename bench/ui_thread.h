#pragma once
// A stand-in for the updater's UI thread when a stage runs without a window:
// it runs the handed-over functions (the bar's updates, the status texts) and
// keeps count of how often the bar moved.
#include <atomic>
#include <cstdint>
#include <thread>

#include "gui/gui.h"

namespace bench {

class UiThread {
 public:
  explicit UiThread(const gui::ProgressBar& bar);
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Runs what is still queued, then stops the thread.
  void stop();
  // How many times the bar's value changed; valid after stop().
  std::uint64_t barMoves() const { return barMoves_; }

 private:
  void run();

  const gui::ProgressBar& bar_;
  std::atomic<bool> stopping_{false};
  std::uint64_t barMoves_ = 0;
  std::thread thread_;
};

}  // namespace bench
