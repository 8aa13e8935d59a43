#include "ui_thread.h"

namespace bench {

UiThread::UiThread(const gui::ProgressBar& bar, const gui::Label* statusLine)
    : bar_(bar), statusLine_(statusLine), thread_([this] { run(); }) {}

UiThread::~UiThread() { stop(); }

void UiThread::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  thread_.join();
}

void UiThread::run() {
  double shown = bar_.value;
  std::string status = statusLine_ ? statusLine_->text : "";
  for (;;) {
    const bool last = stopping_.load();
    gui::runPosted();
    if (bar_.value != shown) {
      shown = bar_.value;
      ++barMoves_;
    }
    if (statusLine_ && statusLine_->text != status) {
      status = statusLine_->text;
      statusTexts_.emplace_back(status, Clock::now());
    }
    if (last) return;
    // Not a busy loop: on two cores a spinning drainer would take a whole core
    // from the worker and the server. A millisecond keeps the queue short.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace bench
