// tessel-server: serves databases to remote clients. See --help.
#include <csignal>
#include <cstdio>
#include <string>

#include "server/remote_server.h"
#include "server/server_config.h"

namespace {

// A handler takes no context argument, so the request goes through a static method.
extern "C" void OnStopSignal(int) { tessel::server::TRemoteServer::RequestStop(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace tessel::server;
  TServerConfig config;
  std::string message;
  bool help = false;
  const int parsed = ParseServerArguments(argc, argv, config, message, help);
  if (help) {
    // Help counts as success and goes to stdout, while errors go to stderr.
    std::fputs(message.c_str(), stdout);
    return 0;
  }
  if (parsed != 0) {
    std::fprintf(stderr, "tessel-server: %s\n", message.c_str());
    // The parse result doubles as the exit code, and 2 also brings the hint.
    if (parsed == 2) std::fputs("Try 'tessel-server --help'.\n", stderr);
    return parsed;
  }
  TRemoteServer server(config);
  std::string generated;
  if (!server.Start(message, generated)) {
    std::fprintf(stderr, "tessel-server: %s\n", message.c_str());
    return 1;
  }
  if (!generated.empty())
    std::fprintf(stderr,
                 "tessel-server: created the administrator \"admin\" with the password %s "
                 "(shown once; it is stored only as a salted hash)\n",
                 generated.c_str());
  std::printf("listening %s:%u\n", config.Address.c_str(), static_cast<unsigned>(server.Port()));
  // Stdout is fully buffered into a pipe or file, so a reader waiting for this line would not see
  // it without the flush.
  std::fflush(stdout);
  // Installed after Start, which clears the stop flag and would wipe out an earlier request.
  std::signal(SIGTERM, OnStopSignal);
  std::signal(SIGINT, OnStopSignal);
  // Writing to a socket whose client is gone must fail with an error, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  server.Run();
  return 0;
}
