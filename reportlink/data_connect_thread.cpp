#include "reportlink/data_connect_thread.h"

#include <memory>
#include <mutex>
#include <string>

#include "platform/framework/thread.h"
#include "platform/ipc/named_object.h"
#include "reportlink/custom_connection.h"
#include "reportlink/kp_define.h"

namespace tessel {

namespace {

std::mutex synchronizer_mutex;
TConnectionSynchronizer& SynchronizerRef() {
  static TConnectionSynchronizer synchronizer;
  return synchronizer;
}

std::recursive_mutex& DefaultLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace

void SetConnectionSynchronizer(TConnectionSynchronizer synchronizer) {
  std::lock_guard guard(synchronizer_mutex);
  SynchronizerRef() = std::move(synchronizer);
}

void UseFrameworkSynchronize() {
  SetConnectionSynchronizer([](const std::function<void()>& call) { tessel::Synchronize(call); });
}

void RunSynchronized(const std::function<void()>& call) {
  TConnectionSynchronizer synchronizer;
  {
    std::lock_guard guard(synchronizer_mutex);
    synchronizer = SynchronizerRef();
  }
  if (synchronizer) {
    synchronizer(call);
  } else {
    std::lock_guard guard(DefaultLock());
    call();
  }
}

TDataConnectThread::TDataConnectThread(TKPCustomConnection* connection)
    : connection_(connection) {
  std::future<void> listening = listening_.get_future();
  thread_ = std::thread([this] { Execute(); });
  listening.wait_for(std::chrono::seconds(2));
}

TDataConnectThread::~TDataConnectThread() {
  Terminate();
  Join();
}

void TDataConnectThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TDataConnectThread::Execute() {
  using ipc::TNamedEvent;
  using ipc::TWaitResult;
  auto completed = TNamedEvent::Open(KP_COMPLETED_EVENT, false);
  auto disconnect = TNamedEvent::Open(KP_DISCONNECT_EVENT, true);
  auto connect = TNamedEvent::Open(KP_CONNECT_EVENT, false);
  std::unique_ptr<TNamedEvent> data, ack;
  bool announced = false;
  std::string last_name = "!";  // never a component name
  while (!terminated_) {
    const std::string name = connection_->ListenName();
    if (name != last_name) {
      const bool runtime = connection_->Runtime();
      data = TNamedEvent::Open((runtime ? KP_RT_DATA_PREFIX : KP_DT_DATA_PREFIX) + name, false);
      ack = TNamedEvent::Open((runtime ? KP_RT_ACK_PREFIX : KP_DT_ACK_PREFIX) + name, false);
      last_name = name;
      if (!listening_told_) {
        // A request signalled before this connection listened at all was not
        // meant for it. (After a rename a request under the new name may
        // already wait: it is kept.)
        if (data) data->Reset();
        listening_told_ = true;
        listening_.set_value();
      }
    }
    if (!data || !ack || !completed || !disconnect || !connect) {
      // The objects cannot be had now; try again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      last_name = "!";
      completed = TNamedEvent::Open(KP_COMPLETED_EVENT, false);
      disconnect = TNamedEvent::Open(KP_DISCONNECT_EVENT, true);
      connect = TNamedEvent::Open(KP_CONNECT_EVENT, false);
      continue;
    }
    TNamedEvent* events[] = {data.get(), announced ? disconnect.get() : connect.get()};
    size_t index = 0;
    const TWaitResult result = TNamedEvent::WaitAny(events, 1000, &index);
    if (terminated_ || result != TWaitResult::wrSignaled) continue;
    if (index == 0) {
      int32_t code = 0;
      RunSynchronized([&] {
        try {
          connection_->HandleRequest(&code);
        } catch (...) {
          // A failure inside a handler run for another process is not
          // reported: the reply is what was written, and the consumer is
          // still told that the command ended.
        }
      });
      (code == cmIdentify ? ack : completed)->Set();
    } else if (!announced) {
      RunSynchronized([&] {
        try {
          connection_->WriteAnnouncement();
        } catch (...) {
        }
      });
      completed->Set();
      announced = true;
    } else {
      announced = false;
    }
  }
  finished_ = true;
}

}  // namespace tessel
