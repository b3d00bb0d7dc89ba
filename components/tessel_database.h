// The database component: owns one open engine database (`TDataDirectory`)
// of its session and is the parent of every dataset component that names
// it.
//
// Closed (no handle) or open. A temporary database is made by the session
// for a dataset that names a database no component provides; it lives
// until its use count falls to zero without KeepConnection, until its
// session stops, or until a component takes its name. Closing a database
// closes every dataset attached to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "platform/framework/component.h"

namespace tessel {

class TTesselSession;
class TTesselDBDataSet;

// Whether a database name is a directory path (empty, or holding ':' or '\').
bool IsDatabasePath(const std::string& name);
// The auto-named session among the components of `owner`, or null.
TTesselSession* AutoSessionOf(TComponent* owner);

class TTesselDatabase : public TComponent {
 public:
  explicit TTesselDatabase(TComponent* owner);
  ~TTesselDatabase() override;
  std::string ClassName() const override { return "TTesselDatabase"; }

  // --- Published ---
  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}
  bool Connected() const { return handle_ != nullptr; }
  void SetConnected(bool value);
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  const std::string& Directory() const { return directory_; }
  void SetDirectory(const std::string& directory);
  const std::string& RemoteDatabase() const { return remoteDatabase_; }
  void SetRemoteDatabase(const std::string& name);
  bool HandleShared() const { return handleShared_; }
  void SetHandleShared(bool value) { handleShared_ = value; }
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool value);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  std::function<void(TTesselDatabase&)> BeforeConnect;

  // --- Run time ---
  void Open();
  void Close();
  void CloseDataSets();
  void StartTransaction();
  void Commit(bool flush = false);
  void Rollback();
  TDataDirectory* Handle() const { return handle_; }
  // Adopts an engine database of the session's engine session; closing
  // will not close it in the engine.
  void SetHandle(TDataDirectory* handle);
  TTesselSession* Session() const { return session_; }
  bool GetInTransaction() const;
  int GetDataSetCount() const { return static_cast<int>(dataSets_.size()); }
  TTesselDBDataSet* GetDataSet(int index) const { return dataSets_.at(static_cast<size_t>(index)); }
  bool Temporary() const { return temporary_; }
  int32_t RefCount() const { return refCount_; }

  // Used by the session and the datasets.
  void SetTemporary(bool value) { temporary_ = value; }
  void AddRef() { ++refCount_; }
  void Release() {
    if (refCount_ > 0) --refCount_;
  }
  void AddDataSet(TTesselDBDataSet* dataSet);
  void RemoveDataSet(TTesselDBDataSet* dataSet);
  // Moves the database to another session (closed databases only).
  void SetSession(TTesselSession* session);
  // Resolves SessionName to a session; `raise`: an unknown name raises.
  void ResolveSession(bool raise);

  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void ValidateName(const std::string& name);
  void CheckClosed() const;
  void CheckOpen() const;

  TTesselSession* session_ = nullptr;
  TDataDirectory* handle_ = nullptr;
  std::vector<TTesselDBDataSet*> dataSets_;
  std::string databaseName_;
  std::string directory_;
  std::string remoteDatabase_;
  std::string sessionName_;
  bool handleShared_ = false;
  bool keepConnection_ = true;
  bool temporary_ = false;
  bool acquired_ = false;
  // Set when the engine database is another component's (HandleShared):
  // this one counted a use of its own.
  bool sharedOpen_ = false;
  int32_t refCount_ = 0;
  bool streamedConnected_ = false;
};

}  // namespace tessel
