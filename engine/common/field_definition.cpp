/*
 * Derives from a field's type how many bytes its value takes in a record and in an index key, and
 * gives the type a readable name. UpdateFieldSize has to run before GetIndexedSize, which relies
 * on the size it stored.
 */
#include "engine/common/field_definition.h"

namespace tessel {

void UpdateFieldSize(TFieldDefinition& d) {
  switch (d.DataType) {
    case dtString:
      // One extra byte holds the terminating zero: a declared size of 20 gives 21, and the limit
      // of 250 gives 251, which still fits the byte.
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

// A subtype without a name of its own falls back to the plain type name, so stBinary on a blob
// gives "blob". The results are string literals, so callers must not free them.
const char* GetDataTypeName(uint8_t dataType, uint8_t subType) {
  switch (dataType) {
    case dtString:
      if (subType == stFixed) return "fixedstring";
      if (subType == stWide) return "widestring";
      return "string";
    case dtDate: return "date";
    case dtBlob:
      switch (subType) {
        case stMemo: return "memo";
        case stFmtMemo: return "fmtmemo";
        case stGraphic: return "graphic";
        case stTypedBinary: return "typedbinary";
        default: return "blob";
      }
    case dtBoolean: return "boolean";
    case dtSmallInt: return "smallint";
    case dtInteger: return subType == stAutoInc ? "autoinc" : "integer";
    case dtFloat: return subType == stMoney ? "money" : "float";
    case dtBCD: return "bcd";
    case dtBytes: return "bytes";
    case dtTime: return "time";
    case dtTimeStamp: return "timestamp";
    case dtWord: return "word";
    case DATA_TYPE_UINT32: return "uint32";
    case DATA_TYPE_EXTENDED: return "extended";
    case dtVarBytes: return "varbytes";
    case dtLargeInt: return "largeint";
    default: return "unknown";
  }
}

}  // namespace tessel
