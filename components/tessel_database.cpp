#include "components/tessel_database.h"

#include <algorithm>

#include "components/component_messages.h"
#include "components/tessel_dataset.h"
#include "components/tessel_session.h"
#include "components/tessel_session_list.h"
#include "engine/core/data_session.h"
#include "platform/framework/application_services.h"
#include "platform/framework/db_error.h"
#include "platform/framework/string_utils.h"

namespace tessel {

namespace {

std::string Backslashed(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

}  // namespace

bool IsDatabasePath(const std::string& name) {
  return name.empty() || name.find(':') != std::string::npos ||
         name.find('\\') != std::string::npos;
}

TTesselSession* AutoSessionOf(TComponent* owner) {
  if (owner == nullptr) return nullptr;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* session = dynamic_cast<TTesselSession*>(owner->Components(i));
    if (session != nullptr && session->AutoSessionName()) return session;
  }
  return nullptr;
}

TTesselDatabase::TTesselDatabase(TComponent* owner) : TComponent(owner) {
  // The owner's notification of this insertion came before this object was
  // a database, so an auto-named session of the owner is looked up here.
  auto* session = dynamic_cast<TTesselSession*>(owner);
  if (session == nullptr) session = AutoSessionOf(owner);
  if (session == nullptr) session = &tessel::Session();
  session_ = session;
  sessionName_ = session->SessionName();
  session->AddDatabase(this);
  keepConnection_ = true;
}

TTesselDatabase::~TTesselDatabase() {
  try {
    Close();
  } catch (...) {
  }
  if (session_ != nullptr) session_->RemoveDatabase(this);
}

std::string TTesselDatabase::EngineVersion() const { return TESSEL_ENGINE_VERSION; }

void TTesselDatabase::CheckClosed() const {
  if (Connected()) DatabaseError(SDatabaseOpen);
}

void TTesselDatabase::CheckOpen() const {
  if (!Connected()) DatabaseError(SDatabaseClosed);
}

void TTesselDatabase::SetSession(TTesselSession* session) {
  if (session == session_) return;
  if (session_ != nullptr) session_->RemoveDatabase(this);
  session_ = session;
  if (session_ != nullptr) {
    sessionName_ = session_->SessionName();
    session_->AddDatabase(this);
  }
}

void TTesselDatabase::ResolveSession(bool raise) {
  TTesselSession* session = raise ? Sessions().GetSessionByName(sessionName_)
                                  : Sessions().FindSession(sessionName_);
  if (session != nullptr && session != session_) {
    const std::string name = sessionName_;
    SetSession(session);
    sessionName_ = name;
  }
}

// --- Names ----------------------------------------------------------------------

void TTesselDatabase::ValidateName(const std::string& name) {
  if (session_ == nullptr || name.empty()) return;
  for (int i = 0; i < session_->GetDatabaseCount(); ++i) {
    TTesselDatabase* other = session_->GetDatabase(i);
    if (other == this || !SameText(other->DatabaseName(), name)) continue;
    if (other->HandleShared() && handleShared_) continue;
    if (other->Temporary() && other->RefCount() == 0) {
      delete other;
      return;
    }
    DatabaseErrorFmt(SDuplicateDatabaseName, name);
  }
}

void TTesselDatabase::SetDatabaseName(const std::string& value) {
  const std::string name = Backslashed(value);
  if (HasState(csReading) || HasState(csLoading)) {
    databaseName_ = name;
    return;
  }
  if (name == databaseName_) return;
  CheckClosed();
  if (!temporary_ && IsDatabasePath(name) && !name.empty())
    DatabaseErrorFmt(SInvalidDatabaseName, name);
  ValidateName(name);
  databaseName_ = name;
}

void TTesselDatabase::SetDirectory(const std::string& value) {
  const std::string directory = Backslashed(value);
  if (directory == directory_) return;
  if (!HasState(csLoading)) CheckClosed();
  directory_ = directory;
}

void TTesselDatabase::SetRemoteDatabase(const std::string& value) {
  std::string name = Backslashed(value);
  const size_t first = name.find_first_not_of('\\');
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && name.back() == '\\') name.pop_back();
  if (name == remoteDatabase_) return;
  if (!HasState(csLoading)) CheckClosed();
  remoteDatabase_ = name;
}

void TTesselDatabase::SetSessionName(const std::string& name) {
  if (HasState(csReading) || HasState(csLoading)) {
    sessionName_ = name;
    return;
  }
  CheckClosed();
  if (name == sessionName_) return;
  sessionName_ = name;
  ResolveSession(false);
}

void TTesselDatabase::SetKeepConnection(bool value) {
  keepConnection_ = value;
  if (!value && refCount_ == 0 && !temporary_) Close();
}

// --- Open and close -------------------------------------------------------------

void TTesselDatabase::SetConnected(bool value) {
  if (HasState(csReading) || HasState(csLoading)) {
    streamedConnected_ = value;
    return;
  }
  if (value) Open(); else Close();
}

void TTesselDatabase::Open() {
  if (Connected()) return;
  if (BeforeConnect) BeforeConnect(*this);
  if (databaseName_.empty() && !temporary_) DatabaseError(SDatabaseNameMissing);
  ResolveSession(true);
  try {
    ValidateName(databaseName_);
  } catch (...) {
    databaseName_.clear();
    throw;
  }
  session_->SetActive(true);
  if (handleShared_) {
    for (int i = 0; i < session_->GetDatabaseCount(); ++i) {
      TTesselDatabase* other = session_->GetDatabase(i);
      if (other != this && other->Connected() && other->HandleShared() &&
          SameText(other->DatabaseName(), databaseName_)) {
        // A counted use of the other component's engine database keeps it
        // open while this one uses it.
        TSessionLock lock(*session_);
        other->Handle()->IncUseCount();
        handle_ = other->Handle();
        sharedOpen_ = true;
        session_->NotifyDatabase(dbOpen, this);
        return;
      }
    }
  }
  {
    TSessionLock lock(*session_);
    const std::string engineName = IsDatabasePath(databaseName_) ? std::string() : databaseName_;
    if (session_->SessionType() == stRemote) {
      handle_ = session_->Handle()->OpenDataDirectory(remoteDatabase_, std::string(), true);
    } else {
      handle_ = session_->Handle()->OpenDataDirectory(engineName, directory_);
    }
  }
  session_->NotifyDatabase(dbOpen, this);
}

void TTesselDatabase::Close() {
  if (!Connected()) return;
  if (session_ != nullptr) session_->NotifyDatabase(dbClose, this);
  CloseDataSets();
  if (acquired_) {
    acquired_ = false;
  } else if (session_ != nullptr && session_->EngineSession() != nullptr) {
    TSessionLock lock(*session_);
    session_->EngineSession()->CloseDataDirectory(handle_);
  }
  sharedOpen_ = false;
  handle_ = nullptr;
  refCount_ = 0;
}

void TTesselDatabase::CloseDataSets() {
  while (!dataSets_.empty()) {
    TTesselDBDataSet* dataSet = dataSets_.back();
    dataSet->Disconnect();
    // A dataset whose close failed to detach is detached here so that the
    // loop ends.
    if (!dataSets_.empty() && dataSets_.back() == dataSet) dataSets_.pop_back();
  }
}

void TTesselDatabase::SetHandle(TDataDirectory* handle) {
  Close();
  if (handle == nullptr) return;
  if (databaseName_.empty() && !temporary_) DatabaseError(SDatabaseNameMissing);
  ResolveSession(true);
  ValidateName(databaseName_);
  session_->SetActive(true);
  if (&handle->Session() != session_->EngineSession()) DatabaseError(SDatabaseHandleSet);
  handle_ = handle;
  acquired_ = true;
  session_->NotifyDatabase(dbOpen, this);
}

void TTesselDatabase::AddDataSet(TTesselDBDataSet* dataSet) {
  if (std::find(dataSets_.begin(), dataSets_.end(), dataSet) == dataSets_.end())
    dataSets_.push_back(dataSet);
}

void TTesselDatabase::RemoveDataSet(TTesselDBDataSet* dataSet) {
  dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), dataSet), dataSets_.end());
}

bool TTesselDatabase::GetInTransaction() const {
  return handle_ != nullptr && handle_->TransactionInProgress();
}

void TTesselDatabase::StartTransaction() {
  CheckOpen();
  if (handle_->TransactionInProgress()) DatabaseErrorFmt(SBeginTransError, databaseName_);
  TSessionLock lock(*session_);
  handle_->StartTransaction(false);
}

void TTesselDatabase::Commit(bool flush) {
  CheckOpen();
  if (!handle_->TransactionInProgress()) DatabaseErrorFmt(SEndTransError, databaseName_);
  TSessionLock lock(*session_);
  handle_->CommitTransaction(true, flush, false);
}

void TTesselDatabase::Rollback() {
  CheckOpen();
  if (!handle_->TransactionInProgress()) DatabaseErrorFmt(SEndTransError, databaseName_);
  TSessionLock lock(*session_);
  handle_->RollbackTransaction(false);
}

void TTesselDatabase::Loaded() {
  TComponent::Loaded();
  try {
    if (streamedConnected_) {
      streamedConnected_ = false;
      Open();
    } else {
      ResolveSession(false);
    }
  } catch (const std::exception& e) {
    if (!HasState(csDesigning)) throw;
    HandleApplicationException(e);
  }
}

void TTesselDatabase::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == session_ && session_ != nullptr &&
      !session_->IsDefault()) {
    try {
      Close();
    } catch (...) {
    }
    session_ = nullptr;
    sessionName_.clear();
  }
}

}  // namespace tessel
