/*
 * Keeps the process-wide current session as a plain pointer beside the session the engine owns, so
 * swapping the pointer leaves ownership alone.
 */
#include "engine/core/engine.h"

#include "engine/common/engine_error.h"
#include "engine/core/data_session.h"
#include "engine/support/support.h"

namespace tessel {
namespace {

bool initialized = false;
std::unique_ptr<TDataSession> ownSession;
TDataSession* currentSession = nullptr;

}  // namespace

void InitializeTessel() {
  if (initialized) return;
  InitializeSupport();
  ownSession = std::make_unique<TDataSession>(false);
  currentSession = ownSession.get();
  // Set last, so a start that throws is run again in full by the next call.
  initialized = true;
}

void ExitTessel() {
  if (!initialized) return;
  // Stopping reverses the start: the pointer goes first, then the session, then the support layer.
  currentSession = nullptr;
  ownSession.reset();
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
