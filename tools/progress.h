// A progress bar on standard error for long work of a command.
//
// Nothing is drawn unless the tool's streams allow it (standard error a
// terminal, results going elsewhere), nor before the work has run for a
// second, so short commands and redirected output never see it. The bar is
// wiped when the work ends, however it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace tessel::tool {

struct TToolStreams;

class TProgress {
 public:
  // `total` is the amount of work expected (0 when unknown); `unit` names
  // what is counted ("records").
  TProgress(const TToolStreams& streams, int64_t total, std::string unit);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // One more unit done.
  void Step() {
    if (++done_ % 256 == 0 && enabled_) Draw();
  }

 private:
  void Draw();

  std::ostream& err_;
  bool enabled_;
  int64_t total_;
  std::string unit_;
  int64_t done_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace tessel::tool
