#include "engine/core/engine.h"

#include "engine/common/engine_error.h"
#include "engine/core/data_session.h"
#include "engine/support/support.h"

namespace tessel {
namespace {

bool initialized = false;
TDataSession* currentSession = nullptr;

// The engine's own session. When the process ends without ExitTessel, this
// object may go before other static objects that still hold sessions (the
// components' session list); it marks the engine as ended first, so that
// they see through TesselInitialized that the session has gone.
struct TOwnSession {
  std::unique_ptr<TDataSession> session;
  ~TOwnSession() {
    initialized = false;
    currentSession = nullptr;
  }
};
TOwnSession ownSession;

}  // namespace

void InitializeTessel() {
  if (initialized) return;
  InitializeSupport();
  ownSession.session = std::make_unique<TDataSession>(false);
  currentSession = ownSession.session.get();
  initialized = true;
}

void ExitTessel() {
  if (!initialized) return;
  currentSession = nullptr;
  ownSession.session.reset();
  FinalizeSupport();
  initialized = false;
}

bool TesselInitialized() { return initialized; }

TDataSession& GetCurrentDataSession() {
  if (!initialized || currentSession == nullptr) RaiseError(TESSEL_NOTINITIALIZED);
  return *currentSession;
}

void SetCurrentDataSession(TDataSession* session) { currentSession = session; }

void StartDataSession(std::unique_ptr<TDataSession>& session, bool serverMode) {
  session = std::make_unique<TDataSession>(serverMode);
}

void CloseDataSession(std::unique_ptr<TDataSession>& session) { session.reset(); }

}  // namespace tessel
