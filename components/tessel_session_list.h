// The process-wide list of session components (`Sessions`) and its global
// lock.
//
// The engine keeps one current session for the whole process, so every
// component that uses the engine does so inside the list's global lock
// (TTesselSession::LockSession takes it and makes its session current).
// The list itself is a locked list. The first session added is the default
// session "Default", reachable as `Session`.
//
// Both globals are made by InitializeTesselComponents (run once, on first
// use of either) and freed by FinalizeTesselComponents, which frees every
// session last first and shuts the engine down.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/framework/string_list.h"
#include "platform/framework/thread_list.h"

namespace tessel {

class TTesselSession;

class TTesselSessionList {
 public:
  TTesselSessionList() = default;
  // Frees every session, last first.
  ~TTesselSessionList();
  TTesselSessionList(const TTesselSessionList&) = delete;
  TTesselSessionList& operator=(const TTesselSessionList&) = delete;

  // The first session ever added becomes the default session.
  void AddSession(TTesselSession* session);
  void RemoveSession(TTesselSession* session);
  void CloseAll();
  int GetCount();
  TTesselSession* GetSession(int index);
  // The session whose engine session is the engine's current one, or null.
  TTesselSession* CurrentSession();
  // An empty name gives the default session; otherwise the first session
  // whose SessionName equals `name` ignoring case; null when none.
  TTesselSession* FindSession(const std::string& name);
  // As FindSession; raises "Session name %s is not valid." when none.
  TTesselSession* GetSessionByName(const std::string& name);
  TTesselSession* List(const std::string& name) { return GetSessionByName(name); }
  void GetSessionNames(TStringList& list);
  // Finds the session or creates one (no owner) with that name; activates it.
  TTesselSession* OpenSession(const std::string& name);
  void SetCurrentSession(TTesselSession* session);

  std::recursive_mutex& GlobalLock() { return globalLock_; }
  // The lowest free automatic session number (0-based), marked used.
  int32_t TakeAutoSessionNumber();
  void ReleaseAutoSessionNumber(int32_t number);

 private:
  TThreadList<TTesselSession> sessions_;
  std::vector<bool> autoNumbers_;
  std::recursive_mutex globalLock_;
  bool defaultAssigned_ = false;
};

// The list and the default session ("Default"); made on first use.
TTesselSessionList& Sessions();
TTesselSession& Session();
void InitializeTesselComponents();
// Frees every session (the default one shuts the engine down).
void FinalizeTesselComponents();

}  // namespace tessel
