#include "engine/common/field_definition.h"

namespace tessel {

void UpdateFieldSize(TFieldDefinition& d) {
  switch (d.DataType) {
    case dtString:
      d.PhysicalSize = static_cast<uint8_t>(d.Size + 1);
      break;
    case dtDate:
    case dtInteger:
    case dtTime:
    case DATA_TYPE_UINT32:
      d.PhysicalSize = 4;
      break;
    case dtBlob:
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
      d.PhysicalSize = 8;
      break;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      d.PhysicalSize = 2;
      break;
    case dtBCD:
      d.PhysicalSize = 34;
      break;
    case DATA_TYPE_EXTENDED:
      d.PhysicalSize = 10;
      break;
    default:
      d.PhysicalSize = d.Size;
      break;
  }
}

uint8_t GetIndexedSize(const TFieldDefinition& d) {
  return d.DataType == dtBCD ? 8 : d.PhysicalSize;
}

}  // namespace tessel
