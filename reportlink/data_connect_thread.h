// TDataConnectThread: the listener thread of one connection.
//
// States: not announced (waits for the connection's DATA event or
// "LUMOCONNECT") and announced (waits for DATA or "LUMODISCONNECT"); both
// serve commands. A DATA signal runs the request through the synchronizer
// and signals the connection's ACK event after an identify request,
// "LUMOCOMPLETED" after any other. A CONNECT signal while not announced
// writes the announcement and signals "LUMOCOMPLETED". Each wait lasts at
// most 1000 ms, so a rename or a stop is noticed within a second.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace tessel {

class TKPCustomConnection;

// Runs `call` on the thread that owns the connections' data (the program's
// main thread) and returns when it has run. By default calls run at once,
// one at a time under a process-wide lock.
using TConnectionSynchronizer = std::function<void(const std::function<void()>& call)>;
void SetConnectionSynchronizer(TConnectionSynchronizer synchronizer);
void RunSynchronized(const std::function<void()>& call);
// Points the synchronizer at the framework's Synchronize: commands then run
// on the main thread when its message loop (or CheckSynchronize) runs them.
void UseFrameworkSynchronize();

class TDataConnectThread {
 public:
  // Starts the thread and returns once it listens under the connection's
  // name (so that a request sent after construction is seen).
  explicit TDataConnectThread(TKPCustomConnection* connection);
  ~TDataConnectThread();  // joins
  TDataConnectThread(const TDataConnectThread&) = delete;
  TDataConnectThread& operator=(const TDataConnectThread&) = delete;

  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Finished() const { return finished_; }
  void Join();

 private:
  void Execute();

  TKPCustomConnection* connection_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::promise<void> listening_;
  bool listening_told_ = false;
  std::thread thread_;
};

}  // namespace tessel
