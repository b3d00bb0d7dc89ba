#include "engine/core/maintenance/maintenance_report.h"

namespace tessel {

void TMaintenanceReport::BeginStep(const std::string& step) {
  step_ = step;
  last_ = -1;
  Emit(0);
}

void TMaintenanceReport::Progress(int64_t done, int64_t total) {
  if (total <= 0) return;
  const int64_t percent = done >= total ? 100 : done * 100 / total;
  // With percent_ at 5 and 0 already sent, 4 is held back and 5 goes out; 100 passes whatever came
  // before.
  if (percent < 100 && percent - last_ < percent_) return;
  Emit(static_cast<uint16_t>(percent));
}

void TMaintenanceReport::EndStep() {
  if (last_ != 100) Emit(100);
}

void TMaintenanceReport::Emit(uint16_t percent) {
  last_ = percent;
  if (progress_ != nullptr) progress_(progressData_, step_, percent);
}

void TMaintenanceReport::Relay(const std::string& step, uint16_t percent) {
  step_ = step;
  Emit(percent);
}

void TMaintenanceReport::Log(const std::string& line) {
  if (log_ == nullptr) return;
  log_(logData_, line.size() > MAINTENANCE_LOG_LINE_MAX ? line.substr(0, MAINTENANCE_LOG_LINE_MAX)
                                                         : line);
}

}  // namespace tessel
