#include "platform/framework/application_services.h"

#include <cstdio>
#include <mutex>

namespace tessel {

namespace {

struct TServices {
  std::mutex mutex;
  std::function<void(const std::exception&)> exception_handler;
  std::function<bool(std::string&, std::string&)> login_dialog;
};

TServices& Services() {
  static TServices* services = new TServices;
  return *services;
}

}  // namespace

void HandleApplicationException(const std::exception& error) {
  std::function<void(const std::exception&)> handler;
  {
    std::lock_guard<std::mutex> lock(Services().mutex);
    handler = Services().exception_handler;
  }
  if (handler) {
    handler(error);
  } else {
    std::fprintf(stderr, "%s\n", error.what());
  }
}

void SetApplicationExceptionHandler(std::function<void(const std::exception&)> handler) {
  std::lock_guard<std::mutex> lock(Services().mutex);
  Services().exception_handler = std::move(handler);
}

bool RemoteLoginDialog(std::string& userName, std::string& password) {
  std::function<bool(std::string&, std::string&)> dialog;
  {
    std::lock_guard<std::mutex> lock(Services().mutex);
    dialog = Services().login_dialog;
  }
  return dialog ? dialog(userName, password) : false;
}

void SetRemoteLoginDialog(std::function<bool(std::string&, std::string&)> dialog) {
  std::lock_guard<std::mutex> lock(Services().mutex);
  Services().login_dialog = std::move(dialog);
}

}  // namespace tessel
