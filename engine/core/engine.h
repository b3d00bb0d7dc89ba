// Engine start and stop, and the process-wide current session.
//
// The engine is uninitialised until InitializeTessel, which starts the
// support layer (the process-wide file list, pools, character maps) and
// creates the current session; ExitTessel frees the current session with
// everything it owns and stops the support layer. Both are idempotent.
//
// Threads: start and stop are called from one thread while no other uses
// the engine.
#pragma once

#include <memory>

namespace tessel {

class TDataSession;

void InitializeTessel();
void ExitTessel();
bool TesselInitialized();

// The current session; raises TESSEL_NOTINITIALIZED before InitializeTessel.
TDataSession& GetCurrentDataSession();
// Replaces the current session pointer; the caller keeps ownership of the
// session it passes (the engine's own first session is freed by ExitTessel).
void SetCurrentDataSession(TDataSession* session);

// Constructs a session into the caller's variable; frees one (null is fine).
void StartDataSession(std::unique_ptr<TDataSession>& session, bool serverMode);
void CloseDataSession(std::unique_ptr<TDataSession>& session);

// Holds the engine started for its lifetime (tools and tests).
class TEngineGuard {
 public:
  TEngineGuard() { InitializeTessel(); }
  ~TEngineGuard() { ExitTessel(); }
  TEngineGuard(const TEngineGuard&) = delete;
  TEngineGuard& operator=(const TEngineGuard&) = delete;
};

}  // namespace tessel
