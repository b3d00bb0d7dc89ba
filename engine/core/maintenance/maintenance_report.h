// Progress and log lines of the table maintenance operations (verify,
// repair). The caller installs its callbacks; each emitter calls its
// callback only when one is set.
//
// Progress is a percentage with a step text. Within a step a new report is
// made only when the percentage has grown by at least the session's
// progress percent since the last one; 100 is always reported when a step
// ends. Log lines are cut to 255 characters.
#pragma once

#include <cstdint>
#include <string>

namespace tessel {

using TMaintenanceProgressCallback = void (*)(void* userData, const std::string& step,
                                              uint16_t percent);
using TMaintenanceLogCallback = void (*)(void* userData, const std::string& line);

inline constexpr size_t MAINTENANCE_LOG_LINE_MAX = 255;

class TMaintenanceReport {
 public:
  void SetProgressCallback(TMaintenanceProgressCallback callback, void* userData) {
    progress_ = callback;
    progressData_ = userData;
  }
  void SetLogCallback(TMaintenanceLogCallback callback, void* userData) {
    log_ = callback;
    logData_ = userData;
  }
  // The least growth between two reports of a step (at least 1).
  void SetProgressPercent(uint16_t percent) { percent_ = percent == 0 ? 1 : percent; }

  // Starts a step: reports 0.
  void BeginStep(const std::string& step);
  // Reports done / total of the current step when it grew enough.
  void Progress(int64_t done, int64_t total);
  // Reports 100 for the current step.
  void EndStep();
  void Log(const std::string& line);
  // Passes on a progress report made elsewhere (by a database server for
  // a remote table) as it is.
  void Relay(const std::string& step, uint16_t percent);

 private:
  void Emit(uint16_t percent);

  TMaintenanceProgressCallback progress_ = nullptr;
  void* progressData_ = nullptr;
  TMaintenanceLogCallback log_ = nullptr;
  void* logData_ = nullptr;
  uint16_t percent_ = 5;
  std::string step_;
  int last_ = -1;
};

}  // namespace tessel
