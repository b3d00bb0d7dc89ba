/*
 * Builds the single settings record on first use and returns it by reference.
 */
#include "platform/framework/format_settings.h"

namespace tessel {

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

}  // namespace tessel
