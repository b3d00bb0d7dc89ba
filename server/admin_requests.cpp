// The server administration requests of a session.
#include "server/server_session.h"

namespace tessel::server {

bool TServerSession::DispatchAdminRequest(uint16_t, TRemoteMessage&, TRemoteMessage&) {
  return false;
}

}  // namespace tessel::server
