// The client's side of databases, cursors and statements on a database
// server. Each object holds the server's handle of its counterpart and
// mirrors its state from the replies: a cursor knows its fields, record
// count, record number, bookmark and position flags after every request,
// and sends its position with every request that acts there, so the
// server's cursor always starts where the client's stands.
//
// Record reads ask for several records at once (ReadAheadCount) and serve
// the following reads of the same direction from the kept reply; any other
// request, except those that leave the position alone, drops what is kept.
//
// Threads: as their connection, one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/field_definition.h"
#include "engine/core/remote/remote_connection.h"
#include "engine/core/remote/remote_protocol.h"

namespace tessel {

class TRemoteCursor;

class TRemoteDatabase {
 public:
  // Opens the served database `name` (REQUEST_OPENDATADIR).
  TRemoteDatabase(TRemoteConnection& connection, const std::string& name);
  // Closes it on the server; failures are ignored, and nothing is sent
  // once the connection is gone.
  ~TRemoteDatabase();
  TRemoteDatabase(const TRemoteDatabase&) = delete;
  TRemoteDatabase& operator=(const TRemoteDatabase&) = delete;

  TRemoteConnection& Connection() const { return connection_; }
  uint32_t Handle() const { return handle_; }
  const std::string& Name() const { return name_; }
  std::vector<std::string> GetTableNames();
  bool DataTableExists(const std::string& name);
  void StartTransaction();
  void CommitTransaction();
  void RollbackTransaction();

 private:
  TRemoteConnection& connection_;
  std::shared_ptr<const bool> alive_;
  std::string name_;
  uint32_t handle_ = 0;
};

class TRemoteCursor {
 public:
  // A new cursor of `database` on the server (REQUEST_CREATECURSOR).
  explicit TRemoteCursor(TRemoteDatabase& database);
  // Frees the server's cursor; failures are ignored. A cursor that outlived
  // its connection (its session went first) frees only its own memory.
  ~TRemoteCursor();
  TRemoteCursor(const TRemoteCursor&) = delete;
  TRemoteCursor& operator=(const TRemoteCursor&) = delete;

  void OpenCursor(const std::string& table, bool exclusive = false, bool readOnly = false);
  // Closes the server's cursor; after the connection is gone it only marks
  // this one closed.
  void CloseCursor();
  bool IsOpen() const { return open_; }
  uint32_t Handle() const { return handle_; }

  const std::vector<TFieldDefinition>& Fields() const { return table_.Fields; }
  uint16_t GetRecordBufferSize() const { return table_.RecordBufferSize; }
  // The bookmark size of the current index (it changes with the index),
  // as the last reply's bookmark has it.
  int32_t GetBookmarkSize() const { return static_cast<int32_t>(info_.Bookmark.size()); }
  int32_t GetRecordCount() const { return info_.RecordCount; }
  int32_t GetRecordNumber() const { return info_.RecordNumber; }
  int32_t LockedRecord() const { return info_.LockedRecord; }
  bool AtBeginning() const { return info_.AtBeginning; }
  bool AtEnd() const { return info_.AtEnd; }
  const std::vector<uint8_t>& Bookmark() const { return info_.Bookmark; }
  // The current index as the server reports it after an open or an index
  // change: its position (255 physical order) and key size; 0 and 0 for a
  // statement's result.
  uint8_t IndexPos() const { return indexPos_; }
  uint16_t KeySize() const { return keySize_; }

  void SetIndexName(const std::string& name);
  void SetToBegin();
  void SetToEnd();
  bool SetToRecordNumber(int32_t n);
  bool SetToBookmark(const std::vector<uint8_t>& bookmark, bool nearest = false);
  // As the local cursor: 0, or 8706 (next) / 8705 (prior) with the buffer
  // cleared. `buffer` holds GetRecordBufferSize bytes.
  uint16_t GetNextRecord(void* buffer);
  uint16_t GetPriorRecord(void* buffer);
  // With `lock` the buffer travels to the server, which compares it with
  // the record it locks (8708 when they differ).
  uint16_t GetCurrentRecord(void* buffer, bool lock = false);
  // The current record as a new record: fields copied, blobs as new open
  // blobs of the server's cursor (their handles in the buffer). 8709
  // without a current record.
  uint16_t CloneCurrentRecord(void* buffer);
  // Reads up to `count` records forward from the position into `buffers`;
  // `count` comes back as the records read.
  uint16_t ReadRecordBlock(int32_t& count, uint8_t* buffers);
  // The buffer receives the record as stored (an appended record's
  // identifier included).
  void AppendRecord(void* buffer);
  void ModifyRecord(void* buffer);
  void DeleteRecord(void* buffer);
  void CancelRecord();

  // Key search and ranges, with a ready key (`keyGiven`, KeySize bytes) or
  // a record image (GetRecordBufferSize bytes). Find copies the record
  // reached into `record` when given.
  bool Find(bool keyGiven, const void* data, int32_t fieldCount, bool nearest,
            int32_t partialLength, void* record);
  void SetRange(bool keyGiven, const void* startData, int32_t startFieldCount,
                const void* endData, int32_t endFieldCount);
  void CancelRange();

  // Locks; they leave the position and the reply cache alone, except a
  // write lock of the table, after which the server's cursor may have moved.
  bool TableIsLocked();
  bool RecordIsLocked();
  void WriteLockTable();
  void WriteUnlockTable();
  void WriteUnlockRecord(int32_t n);
  bool LockSemaphore(int32_t n);
  bool UnlockSemaphore(int32_t n);

  // Blobs of cursor field n in the record buffer `record` (record buffer
  // size bytes): the server's cursor holds the open blob, the buffer its
  // negated handle, which the server writes into the buffer sent back.
  // Each returns the engine code of the server's blob operation.
  uint16_t OpenBlob(int32_t n, void* record, uint8_t mode, int32_t& handle);
  uint16_t FreeBlob(int32_t n, void* record);
  uint16_t GetBlob(int32_t n, const void* record, int32_t& read, int32_t count,
                   void* destination, int32_t offset);
  uint16_t PutBlob(int32_t n, void* record, int32_t count, const void* source, int32_t offset);
  uint16_t TruncateBlob(int32_t n, void* record, int32_t length);
  uint16_t GetBlobSize(int32_t n, const void* record, int32_t& size);
  void FreeAllBlobs();

  // Filters by expression text; the handle names the filter on the server.
  uint32_t AddFilter(const std::string& text, bool caseInsensitive = false);
  void ActivateFilter(uint32_t filter);
  void DeactivateFilter(uint32_t filter);
  void DropFilter(uint32_t filter);

  // Import and export of a delimited text file in the database's directory
  // on the server (a plain file name); progress arrives as callbacks.
  void ImportTable(const std::string& fileName, char delimiter,
                   const std::vector<TFieldDefinition>& fields, const std::string& dateFormat,
                   const std::string& timeFormat, char decimalSeparator, bool headers,
                   bool progress = false);
  void ExportTable(const std::string& fileName, char delimiter,
                   const std::vector<TFieldDefinition>& fields, const std::string& dateFormat,
                   const std::string& timeFormat, char decimalSeparator, bool headers,
                   bool progress = false);

  // Records asked for by one next/prior request.
  int32_t ReadAheadCount = 50;
  // Answers server callbacks during this cursor's requests.
  TRemoteCallbackHandler CallbackHandler;
  // Requests sent so far, for tests and benchmarks of the reply cache.
  int64_t RequestsSent() const { return requestsSent_; }

 private:
  friend class TRemoteStatement;
  friend class TRemoteTableOperations;
  // A cursor the server already made (a statement's result).
  TRemoteCursor(TRemoteDatabase& database, uint32_t handle, TRemoteMessage& reply);
  void BeginCursorRequest(uint16_t code, bool withPrefix = true);
  void Call();
  // A request whose reply is the cursor information alone.
  void PositionRequest(uint16_t code);
  // A request answered by one flag, with an optional 32-bit number.
  bool FlagRequest(uint16_t code, bool withPrefix, const int32_t* number = nullptr);
  // The index position and key size that follow the cursor information in
  // the replies of an open and an index change.
  void ReadIndexInfo(TRemoteMessage& m);
  // A blob request's common items: the field position and the record.
  void BeginBlobRequest(uint16_t code, int32_t n, const void* record);
  // Copies the record image of a blob reply back into `record`.
  void TakeRecord(TRemoteMessage& m, void* record);
  uint16_t ReadEntry(TRemoteMessage& m, void* buffer);
  uint16_t ReadCached(uint16_t code, void* buffer);
  void Transfer(uint16_t code, const std::string& fileName, char delimiter,
                const std::vector<TFieldDefinition>& fields, const std::string& dateFormat,
                const std::string& timeFormat, char decimalSeparator, bool headers,
                bool progress);

  TRemoteDatabase& database_;
  TRemoteConnection& connection_;
  std::shared_ptr<const bool> alive_;
  uint32_t handle_ = 0;
  bool open_ = false;
  bool ownsHandle_ = true;
  TRemoteTableInfo table_;
  TRemoteCursorInfo info_;
  uint8_t indexPos_ = 0;
  uint16_t keySize_ = 0;
  uint16_t lastRequest_ = 0;
  TRemoteMessage cache_;
  bool cacheValid_ = false;
  int64_t requestsSent_ = 0;
};

}  // namespace tessel
