/*
 * Shows a running count of work on the error stream by redrawing a single line. Step calls Draw
 * once in 256 units, and Draw then limits itself by time: nothing in the first second, later at
 * most one redraw per 100 milliseconds. The destructor wipes the line if one was ever drawn.
 */
#include "tools/progress.h"

#include <algorithm>
#include <ostream>

#include "tools/tool.h"

namespace tessel::tool {
namespace {

constexpr auto kDelay = std::chrono::seconds(1);
constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr int kWidth = 30;

}  // namespace

TProgress::TProgress(const TToolStreams& streams, int64_t total, std::string unit)
    : err_(streams.err),
      enabled_(streams.showProgress),
      total_(std::max<int64_t>(total, 0)),
      unit_(std::move(unit)),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

TProgress::~TProgress() {
  if (!drawn_) return;
  err_ << "\r\x1b[K" << std::flush;
}

void TProgress::Draw() {
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < kDelay || (drawn_ && now - lastDraw_ < kInterval)) return;
  lastDraw_ = now;
  drawn_ = true;
  std::string line = "\r";
  if (total_ > 0) {
    // More work than expected must not overfill the bar: a negative kWidth - filled would become a
    // huge string length. With 512 of 1000 done, 15 cells are filled and 51% is shown.
    const int64_t done = std::min(done_, total_);
    const int filled = static_cast<int>(done * kWidth / total_);
    line += "[" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(kWidth - filled), ' ') + "] " +
            std::to_string(done * 100 / total_) + "%  " + std::to_string(done_) + " of " +
            std::to_string(total_) + " " + unit_;
  } else {
    line += std::to_string(done_) + " " + unit_;
  }
  // Erasing to the end of the line removes what a longer earlier line left behind.
  err_ << line << "\x1b[K" << std::flush;
}

}  // namespace tessel::tool
