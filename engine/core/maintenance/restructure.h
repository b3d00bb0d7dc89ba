// Restructuring: changing the definition of a table that holds records.
//
// RestructureTable compares a new definition with the stored one and takes
// the least expensive way there:
//   definition update  only names, descriptions and header values changed:
//                      the field and index definitions and the header are
//                      rewritten in place, records and pages untouched;
//   rewrite            anything else: a new table is created under a
//                      temporary name in the same database, every active
//                      record is copied field by field with its values
//                      converted, and the new table then takes the old
//                      one's name (the old files kept as ".DBK", ".IBK" and
//                      ".BBK" unless no backup is asked or the table is in
//                      memory).
//   index rebuild      only secondary indexes were added, removed or
//                      changed, none of the new ones unique, on a table on
//                      disk: the index file is copied to ".IBK" (kept
//                      unless no backup is asked, copied back on failure),
//                      the secondary indexes from the first changed one on
//                      are deleted and built again over the records, and
//                      the definitions are updated in place.
// Any other change of indexes or full-text parameters is carried out by a
// rewrite, which builds every index afresh and reports each record a
// unique index refuses.
//
// Field numbers identify a field across the restructure: the old field
// carrying the same number supplies a new field's values; a new field whose
// number no old field carries starts from its default. Index key fields
// name fields by these numbers too. After a rewrite the fields are numbered
// by position.
//
// Data that cannot be carried over (a dropped field, a value that does not
// convert or does not fit, a record refused by a unique index or a validity
// check) is reported through the data-loss callback. Its continue answer
// decides whether the restructure goes on (losing that data) or is
// abandoned (the old table stays as it was, the new one is deleted); its
// stop-asking answer accepts every later loss without asking. Without a
// callback every loss is accepted. Any other failure (files, blobs,
// creation) ends the restructure with its error and leaves the old table's
// files untouched.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/table/table_definition.h"

namespace tessel {

class TDataCursor;

// Causes of data loss, in this order.
enum TDataLossCause : uint8_t {
  dlUnknown = 0,            // appending a record failed otherwise (empty context)
  dlKeyViolation = 1,       // a unique index refused the record (index name)
  dlValidityCheckFail = 2,  // minimum, maximum or required check (field name)
  dlFieldDeletion = 3,      // an old field has no new field (old field name)
  dlFieldConversion = 4,    // a value does not convert or fit (old field name)
};

// The caller's answer: `continueRestructure` True on entry, `stopAsking`
// False on entry.
using TDataLostCallback = void (*)(void* userData, TDataCursor& cursor, uint8_t cause,
                                   const std::string& context, bool& continueRestructure,
                                   bool& stopAsking);
using TRestructureProgressCallback = void (*)(void* userData, TDataCursor& cursor,
                                              uint16_t percent);

enum TRestructurePath : uint8_t { rpDefinitionUpdate, rpIndexRebuild, rpRewrite };

struct TRestructureOptions {
  // -1 keeps the table's last record identifier; a rewrite only ever
  // raises the copied table's identifier to it.
  int32_t LastAutoInc = -1;
  // Do not keep backup files of the old table.
  bool NoBackup = false;
  TDataLostCallback DataLost = nullptr;
  void* DataLostUserData = nullptr;
  TRestructureProgressCallback Progress = nullptr;
  void* ProgressUserData = nullptr;
};

// Whether the stored field differs from the new one in anything a record
// depends on: number, type, subtype, physical size and decimals, required,
// character case, or the default, minimum or maximum text (ignoring case).
// Names and descriptions are not compared.
bool FieldDefinitionHasChanged(const TFieldDefinition& stored, const TFieldDefinition& field);

// The path the new definition needs; `definition` must be validated (its
// physical sizes set). REQUIRES: `cursor` open on the table.
TRestructurePath ChooseRestructurePath(TDataCursor& cursor, const TTableDefinition& definition);

// Restructures the table `cursor` names to `definition` and returns the
// path taken. The cursor must be closed
// (10031), exclusive (10253) and writable (11013); the definition is
// validated first (its errors, and 9492 for a last auto-increment value
// below -1). The cursor is closed again at the end, also on failure.
TRestructurePath RestructureTable(TDataCursor& cursor, TTableDefinition definition,
                                  const TRestructureOptions& options = {});

}  // namespace tessel
