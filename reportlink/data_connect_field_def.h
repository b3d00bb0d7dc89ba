// One column of a data connection, as its column list defined it, with the
// filter value a consumer set on it.
#pragma once

#include <cstdint>
#include <string>

#include "reportlink/kp_define.h"

namespace tessel {

struct TDataConnectFieldDef {
  TKPDataType DataType = kp::dtString;
  std::string FieldName;
  bool Included = false;
  // Position among the included columns; a column that is not included
  // repeats the previous index (-1 before the first included one).
  int32_t IncludedIndex = -1;
  // The filter value: for dtString the text, otherwise the value's wire bytes
  // (KPFilterValueSize of the type). No filter when HasFilter is false.
  bool HasFilter = false;
  std::string FilterValue;

  void ClearFilter() {
    HasFilter = false;
    FilterValue.clear();
  }
};

}  // namespace tessel
