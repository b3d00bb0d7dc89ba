/*
 * Registers session components in a locked list, finds them by name or engine session, and creates
 * them on demand. Sessions() and Session() build the two globals on first call. The list has to
 * exist before the default session, because a session's constructor registers with it. CloseAll
 * deletes the registered sessions, and each destructor takes its own entry out. The thread list's
 * own lock guards the entries, while globalLock_ guards the automatic numbers.
 */
#include "components/tessel_session_list.h"

#include <memory>

#include "components/component_messages.h"
#include "components/tessel_session.h"
#include "engine/core/engine.h"
#include "platform/framework/db_error.h"
#include "platform/framework/string_utils.h"

namespace tessel {

namespace {

std::unique_ptr<TTesselSessionList> sessionList;
TTesselSession* defaultSession = nullptr;

}  // namespace

TTesselSessionList::~TTesselSessionList() { CloseAll(); }

void TTesselSessionList::AddSession(TTesselSession* session) {
  auto list = sessions_.LockList();
  // The flag is not cleared when a session is removed, so no later session takes over as default.
  if (!defaultAssigned_) {
    defaultAssigned_ = true;
    session->SetDefault(true);
  }
  list->push_back(session);
}

void TTesselSessionList::RemoveSession(TTesselSession* session) { sessions_.Remove(session); }

void TTesselSessionList::CloseAll() {
  for (;;) {
    TTesselSession* last = nullptr;
    {
      // The lock is held only while the last entry is read. The delete runs after it is released,
      // since the destructor calls back into the list.
      auto list = sessions_.LockList();
      if (list->empty()) return;
      last = list->back();
    }
    delete last;  // its destructor removes it from the list
  }
}

int TTesselSessionList::GetCount() { return sessions_.Count(); }

TTesselSession* TTesselSessionList::GetSession(int index) {
  auto list = sessions_.LockList();
  return list->at(static_cast<size_t>(index));
}

TTesselSession* TTesselSessionList::CurrentSession() {
  if (!TesselInitialized()) return nullptr;
  TDataSession* current = &GetCurrentDataSession();
  auto list = sessions_.LockList();
  // Active() is tested first, because Handle() would start an inactive session.
  for (TTesselSession* session : *list)
    if (session->Active() && session->Handle() == current) return session;
  return nullptr;
}

TTesselSession* TTesselSessionList::FindSession(const std::string& name) {
  auto list = sessions_.LockList();
  for (TTesselSession* session : *list) {
    if (name.empty() ? session->IsDefault() : SameText(session->SessionName(), name))
      return session;
  }
  return nullptr;
}

TTesselSession* TTesselSessionList::GetSessionByName(const std::string& name) {
  TTesselSession* session = FindSession(name);
  if (session == nullptr) DatabaseErrorFmt(SInvalidSessionName, name);
  return session;
}

void TTesselSessionList::GetSessionNames(TStringList& names) {
  names.Clear();
  auto list = sessions_.LockList();
  for (TTesselSession* session : *list) names.Add(session->SessionName());
}

TTesselSession* TTesselSessionList::OpenSession(const std::string& name) {
  TTesselSession* session = FindSession(name);
  if (session == nullptr) {
    // The unique_ptr frees the session if SetSessionName throws. After release() it has no owner
    // component, and CloseAll is what deletes it.
    auto created = std::make_unique<TTesselSession>(nullptr);
    created->SetSessionName(name);
    session = created.release();
  }
  session->SetActive(true);
  return session;
}

void TTesselSessionList::SetCurrentSession(TTesselSession* session) { session->MakeCurrent(); }

int32_t TTesselSessionList::TakeAutoSessionNumber() {
  std::lock_guard<std::recursive_mutex> lock(globalLock_);
  // The lowest gap is used first: with 0, 1 and 2 taken and 1 released, the next call returns 1
  // and the one after it 3.
  for (size_t i = 0; i < autoNumbers_.size(); ++i) {
    if (!autoNumbers_[i]) {
      autoNumbers_[i] = true;
      return static_cast<int32_t>(i);
    }
  }
  autoNumbers_.push_back(true);
  return static_cast<int32_t>(autoNumbers_.size() - 1);
}

void TTesselSessionList::ReleaseAutoSessionNumber(int32_t number) {
  std::lock_guard<std::recursive_mutex> lock(globalLock_);
  // A number outside the table, such as the -1 a session starts with, is ignored.
  if (number >= 0 && static_cast<size_t>(number) < autoNumbers_.size())
    autoNumbers_[static_cast<size_t>(number)] = false;
}

void InitializeTesselComponents() {
  // The list exists before the default session, whose constructor
  // registers with it.
  if (sessionList) return;
  sessionList = std::make_unique<TTesselSessionList>();
  defaultSession = new TTesselSession(nullptr);
  defaultSession->SetSessionName("Default");
}

void FinalizeTesselComponents() {
  if (!sessionList) return;
  // The sessions unregister from the list while it still exists.
  sessionList->CloseAll();
  sessionList.reset();
  defaultSession = nullptr;
}

TTesselSessionList& Sessions() {
  if (!sessionList) InitializeTesselComponents();
  return *sessionList;
}

TTesselSession& Session() {
  if (!sessionList) InitializeTesselComponents();
  return *defaultSession;
}

}  // namespace tessel
