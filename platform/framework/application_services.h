// What the windowing side offers the non-visual framework and components:
// the application's exception display and the remote login dialog. The
// windowing side (TApplication::Initialize) installs the real ones; without
// it, HandleApplicationException writes the message to standard error and
// RemoteLoginDialog answers "cancelled".
//
// Threads: install once at start; call from the main thread.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace tessel {

// Shows an exception the way the application shows errors of its event
// handlers (for the windowing side: OnException, else the message box).
void HandleApplicationException(const std::exception& error);
void SetApplicationExceptionHandler(std::function<void(const std::exception&)> handler);

// Asks for a user name and password (caption "Remote Login"); both come
// in as the proposals and go out as typed. True only for OK.
bool RemoteLoginDialog(std::string& userName, std::string& password);
void SetRemoteLoginDialog(std::function<bool(std::string&, std::string&)> dialog);

}  // namespace tessel
