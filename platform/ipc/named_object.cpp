#include "platform/ipc/named_object.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace tessel::ipc {

// The header of an event or mutex segment. Shared only between processes of
// one build (it holds pthread objects), so it is checked by a layout number
// rather than kept as a stored record.
struct TSyncHeader {
  std::atomic<uint32_t> ready;   // SYNC_READY once the creator initialised it
  uint32_t kind;                 // SYNC_KIND_*
  uint32_t layout;               // SYNC_LAYOUT
  uint32_t reserved;
  pthread_mutex_t state_lock;    // robust; guards the fields below
  pthread_mutex_t owner_lock;    // robust, recursive: the named mutex itself
  std::atomic<uint32_t> wake;    // futex word, advanced by every change
  std::atomic<uint32_t> sleepers;
  uint32_t signaled;
  uint32_t pulse_gen;            // advanced by every pulse
  uint32_t pulse_claimed;        // auto-reset: the last pulse a waiter took
};

namespace {

constexpr uint32_t SYNC_READY = 0x54535952u;
constexpr uint32_t SYNC_LAYOUT = 1;
constexpr uint32_t SYNC_KIND_AUTO_EVENT = 1;
constexpr uint32_t SYNC_KIND_MANUAL_EVENT = 2;
constexpr uint32_t SYNC_KIND_MUTEX = 3;
// How long an opener waits for a creator to finish initialising before it
// takes the segment for the remains of a dead creator.
constexpr int STALE_CREATOR_MS = 1000;

static_assert(std::atomic<uint32_t>::is_always_lock_free);

std::mutex scope_mutex;
std::string& ScopeRef() {
  static std::string scope = [] {
    const char* env = std::getenv("TESSEL_IPC_SCOPE");
    return std::string(env ? env : "");
  }();
  return scope;
}

std::string SanitizedPart(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  return out;
}

std::string ScopePrefix() {
  std::lock_guard guard(scope_mutex);
  return "tessel." + std::to_string(getuid()) + "." + SanitizedPart(ScopeRef()) + ".";
}

std::string SegmentName(char kind, const std::string& name) {
  return "/" + ScopePrefix() + kind + "." + SanitizedPart(name);
}

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Milliseconds left until `deadline` (-1 = no deadline).
int64_t Remaining(int64_t deadline) {
  if (deadline < 0) return INT64_MAX;
  const int64_t left = deadline - NowMs();
  return left > 0 ? left : 0;
}

int64_t DeadlineOf(uint32_t milliseconds) {
  return milliseconds == IPC_INFINITE ? -1 : NowMs() + milliseconds;
}

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, int64_t milliseconds) {
  timespec ts{};
  timespec* timeout = nullptr;
  if (milliseconds != INT64_MAX) {
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = (milliseconds % 1000) * 1000000;
    timeout = &ts;
  }
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// The scope-wide word that waits on several objects sleep on; every change of
// any event advances it. A zero-filled segment is its valid initial state.
struct TScopeWake {
  std::atomic<uint32_t> wake;
  std::atomic<uint32_t> sleepers;
};

// Bumped by every scope change, so that the mapped word of the current scope
// is found without building its name on every signal.
std::atomic<uint32_t> scope_generation{1};

TScopeWake* ScopeWake() {
  static std::mutex mutex;
  static std::atomic<TScopeWake*> mapped{nullptr};
  static std::atomic<uint32_t> mapped_generation{0};
  const uint32_t generation = scope_generation.load(std::memory_order_acquire);
  if (mapped_generation.load(std::memory_order_acquire) == generation) return mapped.load();
  std::lock_guard guard(mutex);
  if (mapped_generation.load() == generation) return mapped.load();
  const std::string name = "/" + ScopePrefix() + "w";
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) < sizeof(TScopeWake)) {
    if (ftruncate(fd, sizeof(TScopeWake)) != 0) {
      close(fd);
      return nullptr;
    }
  }
  void* view = mmap(nullptr, sizeof(TScopeWake), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (view == MAP_FAILED) return nullptr;
  mapped.store(static_cast<TScopeWake*>(view));  // kept for the process's life
  mapped_generation.store(generation, std::memory_order_release);
  return mapped.load();
}

void AdvanceScopeWake() {
  TScopeWake* scope = ScopeWake();
  if (!scope) return;
  scope->wake.fetch_add(1);
  if (scope->sleepers.load() != 0) FutexWakeAll(&scope->wake);
}

bool InitRobustMutex(pthread_mutex_t* mutex, bool recursive) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE
                                                       : PTHREAD_MUTEX_NORMAL) == 0 &&
            pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// Opens or creates the sync segment `name` of `kind`. The kind of an existing
// event segment wins (both event kinds are accepted for an event open); a
// mutex open of an event, or the reverse, fails with EINVAL.
TSyncHeader* OpenSync(const std::string& name, uint32_t kind, size_t* size) {
  const std::string segment = SegmentName('o', name);
  const bool want_event = kind != SYNC_KIND_MUTEX;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = shm_open(segment.c_str(), O_RDWR, 0600);
    bool creator = false;
    if (fd < 0 && errno == ENOENT) {
      fd = shm_open(segment.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd < 0 && errno == EEXIST) continue;  // someone else created it: open that
      creator = fd >= 0;
    }
    if (fd < 0) return nullptr;
    if (creator && ftruncate(fd, sizeof(TSyncHeader)) != 0) {
      const int error = errno;
      close(fd);
      shm_unlink(segment.c_str());
      errno = error;
      return nullptr;
    }
    // An opener may meet a segment whose creator has not sized it yet.
    const int64_t deadline = NowMs() + STALE_CREATOR_MS;
    struct stat st {};
    while (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) < sizeof(TSyncHeader) &&
           NowMs() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (static_cast<size_t>(st.st_size) < sizeof(TSyncHeader)) {
      close(fd);
      shm_unlink(segment.c_str());  // a creator died before sizing it
      continue;
    }
    void* view = mmap(nullptr, sizeof(TSyncHeader), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int error = errno;
    close(fd);
    if (view == MAP_FAILED) {
      errno = error;
      return nullptr;
    }
    auto* header = static_cast<TSyncHeader*>(view);
    if (creator) {
      header->kind = kind;
      header->layout = SYNC_LAYOUT;
      if (!InitRobustMutex(&header->state_lock, false) ||
          !InitRobustMutex(&header->owner_lock, true)) {
        munmap(view, sizeof(TSyncHeader));
        shm_unlink(segment.c_str());
        errno = EAGAIN;
        return nullptr;
      }
      header->ready.store(SYNC_READY, std::memory_order_release);
    } else {
      while (header->ready.load(std::memory_order_acquire) != SYNC_READY && NowMs() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (header->ready.load(std::memory_order_acquire) != SYNC_READY) {
        munmap(view, sizeof(TSyncHeader));
        shm_unlink(segment.c_str());  // a creator died before initialising it
        continue;
      }
    }
    const bool is_event = header->kind != SYNC_KIND_MUTEX;
    if (header->layout != SYNC_LAYOUT || is_event != want_event) {
      munmap(view, sizeof(TSyncHeader));
      errno = EINVAL;
      return nullptr;
    }
    *size = sizeof(TSyncHeader);
    return header;
  }
  errno = EAGAIN;
  return nullptr;
}

// Holds an event's state lock; a holder that died leaves only a consistent
// state behind (every update is a few stores), so it is taken over.
class TStateGuard {
 public:
  explicit TStateGuard(TSyncHeader* header) : header_(header) {
    const int rc = pthread_mutex_lock(&header_->state_lock);
    if (rc == EOWNERDEAD) pthread_mutex_consistent(&header_->state_lock);
    locked_ = rc == 0 || rc == EOWNERDEAD;
  }
  ~TStateGuard() {
    if (locked_) pthread_mutex_unlock(&header_->state_lock);
  }
  TStateGuard(const TStateGuard&) = delete;
  TStateGuard& operator=(const TStateGuard&) = delete;
  bool Locked() const { return locked_; }

 private:
  TSyncHeader* header_;
  bool locked_ = false;
};

// Under the state lock: takes the event when it is signalled, or when a pulse
// happened since `pulse_seen` (for auto-reset only if no other waiter took
// that pulse). Returns true when the event was taken.
bool TryTake(TSyncHeader* h, uint32_t pulse_seen) {
  const bool manual = h->kind == SYNC_KIND_MANUAL_EVENT;
  if (h->signaled) {
    if (!manual) h->signaled = 0;
    return true;
  }
  if (h->pulse_gen != pulse_seen) {
    if (manual) return true;
    if (h->pulse_claimed != h->pulse_gen) {
      h->pulse_claimed = h->pulse_gen;
      return true;
    }
  }
  return false;
}

void Changed(TSyncHeader* h) {
  h->wake.fetch_add(1);
  if (h->sleepers.load() != 0) FutexWakeAll(&h->wake);
  AdvanceScopeWake();
}

}  // namespace

void SetNameScope(const std::string& scope) {
  std::lock_guard guard(scope_mutex);
  ScopeRef() = scope;
  setenv("TESSEL_IPC_SCOPE", scope.c_str(), 1);
  scope_generation.fetch_add(1, std::memory_order_acq_rel);
}

std::string NameScope() {
  std::lock_guard guard(scope_mutex);
  return ScopeRef();
}

void RemoveScopeObjects() {
  if (NameScope().empty()) return;
  const std::string prefix = ScopePrefix();
  DIR* dir = opendir("/dev/shm");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    const std::string file = entry->d_name;
    if (file.compare(0, prefix.size(), prefix) == 0) shm_unlink(("/" + file).c_str());
  }
  closedir(dir);
}

// Sections --------------------------------------------------------------

std::unique_ptr<TSharedMemory> TSharedMemory::Open(const std::string& name, size_t size,
                                                   bool* created) {
  const std::string segment = SegmentName('s', name);
  int fd = shm_open(segment.c_str(), O_RDWR, 0600);
  bool is_new = false;
  if (fd < 0 && errno == ENOENT) {
    fd = shm_open(segment.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    is_new = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = shm_open(segment.c_str(), O_RDWR, 0600);
  }
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  size_t mapped = static_cast<size_t>(st.st_size);
  if (mapped < size) {
    // Growing only: a concurrent opener that grew it further keeps its size.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fstat(fd, &st) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return nullptr;
    }
    mapped = static_cast<size_t>(st.st_size);
  }
  if (mapped == 0) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  void* view = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int error = errno;
  close(fd);
  if (view == MAP_FAILED) {
    errno = error;
    return nullptr;
  }
  if (created) *created = is_new;
  return std::unique_ptr<TSharedMemory>(new TSharedMemory(static_cast<uint8_t*>(view), mapped));
}

TSharedMemory::~TSharedMemory() { munmap(data_, size_); }

// Events ----------------------------------------------------------------

std::unique_ptr<TNamedEvent> TNamedEvent::Open(const std::string& name, bool manual_reset) {
  size_t size = 0;
  TSyncHeader* header =
      OpenSync(name, manual_reset ? SYNC_KIND_MANUAL_EVENT : SYNC_KIND_AUTO_EVENT, &size);
  if (!header) return nullptr;
  return std::unique_ptr<TNamedEvent>(new TNamedEvent(header, size));
}

TNamedEvent::~TNamedEvent() { munmap(header_, size_); }

bool TNamedEvent::IsManualReset() const { return header_->kind == SYNC_KIND_MANUAL_EVENT; }

void TNamedEvent::Set() {
  {
    TStateGuard guard(header_);
    header_->signaled = 1;
  }
  Changed(header_);
}

void TNamedEvent::Reset() {
  TStateGuard guard(header_);
  header_->signaled = 0;
}

void TNamedEvent::Pulse() {
  {
    TStateGuard guard(header_);
    header_->signaled = 0;
    ++header_->pulse_gen;
  }
  Changed(header_);
}

TWaitResult TNamedEvent::Wait(uint32_t milliseconds) {
  TNamedEvent* self = this;
  size_t index = 0;
  return WaitAny(std::span<TNamedEvent* const>(&self, 1), milliseconds, &index);
}

TWaitResult TNamedEvent::WaitAny(std::span<TNamedEvent* const> events, uint32_t milliseconds,
                                 size_t* index) {
  if (events.empty()) return TWaitResult::wrFailed;
  const int64_t deadline = DeadlineOf(milliseconds);
  // One event sleeps on its own word; several on the scope's word. Either
  // word is read before the states are looked at, so a change made after
  // the look ends the sleep at once.
  const bool single = events.size() == 1;
  TScopeWake* scope = single ? nullptr : ScopeWake();
  if (!single && !scope) return TWaitResult::wrFailed;
  uint32_t seen_pulse[64];
  if (events.size() > 64) return TWaitResult::wrFailed;
  for (size_t i = 0; i < events.size(); ++i) {
    TStateGuard guard(events[i]->header_);
    if (!guard.Locked()) return TWaitResult::wrFailed;
    seen_pulse[i] = events[i]->header_->pulse_gen;
  }
  for (;;) {
    std::atomic<uint32_t>* word = single ? &events[0]->header_->wake : &scope->wake;
    std::atomic<uint32_t>* sleepers = single ? &events[0]->header_->sleepers : &scope->sleepers;
    const uint32_t before = word->load();
    for (size_t i = 0; i < events.size(); ++i) {
      TStateGuard guard(events[i]->header_);
      if (!guard.Locked()) return TWaitResult::wrFailed;
      if (TryTake(events[i]->header_, seen_pulse[i])) {
        *index = i;
        return TWaitResult::wrSignaled;
      }
    }
    const int64_t left = Remaining(deadline);
    if (left == 0) return TWaitResult::wrTimeout;
    sleepers->fetch_add(1);
    // A bounded sleep: a wake lost to a sleeper count left behind by a
    // killed process costs at most this much.
    FutexWait(word, before, std::min<int64_t>(left, 1000));
    sleepers->fetch_sub(1);
  }
}

// Mutex -----------------------------------------------------------------

std::unique_ptr<TNamedMutex> TNamedMutex::Open(const std::string& name) {
  size_t size = 0;
  TSyncHeader* header = OpenSync(name, SYNC_KIND_MUTEX, &size);
  if (!header) return nullptr;
  return std::unique_ptr<TNamedMutex>(new TNamedMutex(header, size));
}

TNamedMutex::~TNamedMutex() { munmap(header_, size_); }

TWaitResult TNamedMutex::Acquire(uint32_t milliseconds) {
  int rc;
  if (milliseconds == IPC_INFINITE) {
    rc = pthread_mutex_lock(&header_->owner_lock);
  } else {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += milliseconds / 1000;
    ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
    if (ts.tv_nsec >= 1000000000) {
      ts.tv_sec += 1;
      ts.tv_nsec -= 1000000000;
    }
    rc = pthread_mutex_clocklock(&header_->owner_lock, CLOCK_MONOTONIC, &ts);
  }
  if (rc == 0) return TWaitResult::wrSignaled;
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&header_->owner_lock);
    return TWaitResult::wrAbandoned;
  }
  if (rc == ETIMEDOUT) return TWaitResult::wrTimeout;
  errno = rc;
  return TWaitResult::wrFailed;
}

bool TNamedMutex::Release() { return pthread_mutex_unlock(&header_->owner_lock) == 0; }

}  // namespace tessel::ipc
