/*
 * Opens, secures and uses TCP connections, in blocking mode with poll supplying the time limits. A
 * connection starts as a plain descriptor from Connect or Accept; StartTls may then put an SSL
 * object on top of it, and from then on Send, Receive, WaitForData and Close take the TLS path
 * because tls_ is set. SendAll and ReceiveAll build whole-buffer transfers from a wait followed by
 * one partial transfer, repeated. Failures are reported through errno, except that StartTls fills
 * in a text. The listener and the two resolving functions share the same address lookup and poll
 * helpers.
 */
#include "platform/net/tcp_socket.h"

#include "platform/net/tls_context.h"
#include "platform/os/os.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace tessel::net {

namespace {

// Returns 1 when the descriptor is ready, 0 on time-out and -1 with errno set on failure. Any
// negative timeoutMs means no limit.
int PollOne(int fd, short events, int32_t timeoutMs) {
  // poll() skips negative descriptors, so a closed socket would otherwise look like a time-out, or
  // wait for ever when there is no limit.
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r;
    // poll() reports a descriptor that is not open as an event, not as a failure; it is turned
    // into the same EBADF as above.
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
    // A hang-up or an error counts as readable: the next read reports it.
    return 1;
  }
}

// Owns the result list of getaddrinfo, so each early return in the callers' address loops still
// frees it.
struct TAddrInfo {
  addrinfo* list = nullptr;
  ~TAddrInfo() {
    if (list) ::freeaddrinfo(list);
  }
};

// Looks up stream addresses of both IP families. An empty host is passed as null, which together
// with AI_PASSIVE yields the wildcard address for listening.
bool Resolve(const std::string& host, const std::string& port, int flags, TAddrInfo& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  const int r = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints,
                              &out.list);
  if (r != 0) {
    // getaddrinfo returns its own codes, which are not errno values; only EAI_SYSTEM leaves a
    // meaningful errno. The others are folded into EHOSTUNREACH so callers can rely on errno
    // alone.
    errno = r == EAI_SYSTEM ? errno : EHOSTUNREACH;
    return false;
  }
  return true;
}

// Connects `fd` within `timeoutMs`: a non-blocking connect, a wait for
// writability, then the socket's pending error; the socket is blocking again
// afterwards.
bool ConnectWithin(int fd, const sockaddr* addr, socklen_t length, int32_t timeoutMs) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  int r = ::connect(fd, addr, length);
  // An interrupted connect goes on in the background just like EINPROGRESS, so both continue with
  // the wait; calling connect again would not be right here.
  if (r < 0 && errno != EINPROGRESS && errno != EINTR) return false;
  if (r < 0) {
    const int w = PollOne(fd, POLLOUT, timeoutMs);
    if (w <= 0) {
      if (w == 0) errno = ETIMEDOUT;
      return false;
    }
    // Writability only says that the attempt has ended. SO_ERROR tells whether it succeeded, and
    // holds the reason if not.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return false;
    if (error != 0) {
      errno = error;
      return false;
    }
  }
  return ::fcntl(fd, F_SETFL, flags) >= 0;
}

std::string NumericName(const sockaddr* addr, socklen_t length, bool withPort) {
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (::getnameinfo(addr, length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return {};
  return withPort ? std::string(host) + ":" + port : std::string(host);
}

}  // namespace

// Closes the connection held so far, then takes over both the descriptor and the TLS state. The
// source is emptied so that exactly one object closes them.
TTcpSocket& TTcpSocket::operator=(TTcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    tls_ = other.tls_;
    other.fd_ = -1;
    other.tls_ = nullptr;
  }
  return *this;
}

namespace {

// Sets the time-out of blocking receives and sends (0: none).
void SetSocketTimeout(int fd, int32_t timeoutMs) {
  timeval t{};
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A zero or
  // negative value leaves the structure zero, which turns the limit off.
  if (timeoutMs > 0) {
    t.tv_sec = timeoutMs / 1000;
    t.tv_usec = (timeoutMs % 1000) * 1000;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

// TLS writes go through write(), which raises SIGPIPE when the peer has
// gone: while one runs, this thread blocks the signal, and a SIGPIPE it
// caused is taken off again, so that a lost peer is a failed send as for
// plain sockets.
class TNoSigPipe {
 public:
  // Notes whether a SIGPIPE was pending before this object existed; the destructor must leave such
  // a signal for its real recipient.
  TNoSigPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~TNoSigPipe() {
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      // A zero time-out takes the pending signal without blocking. This must come before the old
      // mask is restored, or the signal would be delivered at that moment.
      const timespec none{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  TNoSigPipe(const TNoSigPipe&) = delete;
  TNoSigPipe& operator=(const TNoSigPipe&) = delete;

 private:
  sigset_t pipe_, old_;
  bool wasPending_ = false;
};

// Builds the message from the oldest error in this thread's OpenSSL queue and empties the rest, so
// that leftovers are not blamed on a later call.
std::string TlsFailure(const char* what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text = what;
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += std::string(": ") + reason;
  }
  return text;
}

}  // namespace

// Needs a connected socket without TLS, and blocks until the handshake ends. A client also sets
// the name to verify, which must happen before SSL_connect because the certificate is checked
// during the handshake.
bool TTcpSocket::StartTls(const TTlsContext& context, const std::string& hostName,
                          int32_t timeoutMs, std::string& error) {
  if (fd_ < 0 || tls_ != nullptr) {
    error = "the socket is not a plain connected socket";
    return false;
  }
  ERR_clear_error();
  tls_ = SSL_new(context.Handle());
  if (tls_ == nullptr || SSL_set_fd(tls_, fd_) != 1) {
    error = TlsFailure("cannot start TLS");
    return false;
  }
  if (!context.IsServer()) {
    // The name the certificate must carry: an IP address or a DNS name.
    in6_addr probe{};
    const bool numeric = ::inet_pton(AF_INET, hostName.c_str(), &probe) == 1 ||
                         ::inet_pton(AF_INET6, hostName.c_str(), &probe) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(tls_);
    const int named = numeric ? X509_VERIFY_PARAM_set1_ip_asc(param, hostName.c_str())
                              : SSL_set1_host(tls_, hostName.c_str());
    if (named != 1) {
      error = TlsFailure("cannot check the server's name");
      return false;
    }
    // Server name indication carries DNS names only, so it is left out for a numeric address.
    if (!numeric) SSL_set_tlsext_host_name(tls_, hostName.c_str());
  }
  // A peer that stays silent must not hold the handshake forever.
  SetSocketTimeout(fd_, timeoutMs);
  int r;
  {
    const TNoSigPipe noSignal;
    r = context.IsServer() ? SSL_accept(tls_) : SSL_connect(tls_);
  }
  // The limit applies to the handshake alone; afterwards, waiting is bounded by the poll calls of
  // WaitForData and WaitForWrite.
  SetSocketTimeout(fd_, 0);
  if (r != 1) {
    // A rejected certificate gets its own message, since the verification result says more than
    // the general handshake error.
    const long verified = SSL_get_verify_result(tls_);
    error = verified != X509_V_OK
                ? std::string("the server's certificate is not accepted: ") +
                      X509_verify_cert_error_string(verified)
                : TlsFailure("the TLS handshake failed");
    // Handshake bytes may already have passed, so the stream cannot go back to plain use: it is
    // shut down both ways. The descriptor itself stays open until Close.
    SSL_free(tls_);
    tls_ = nullptr;
    Shutdown();
    return false;
  }
  return true;
}

std::optional<TTcpSocket> TTcpSocket::Connect(const std::string& host, uint16_t port,
                                              const std::string& service, int32_t timeoutMs) {
  // A non-empty service takes precedence over port. Both ways, 0 means no usable port.
  const uint16_t target = service.empty() ? port : ResolveService(service);
  if (target == 0 || host.empty()) {
    errno = EINVAL;
    return std::nullopt;
  }
  TAddrInfo info;
  if (!Resolve(host, std::to_string(target), AI_NUMERICSERV, info)) return std::nullopt;
  int lastError = ECONNREFUSED;
  // Tries the addresses in resolver order until one connects. timeoutMs applies to each attempt,
  // so two silent addresses with 5000 can take about 10 seconds.
  for (addrinfo* a = info.list; a != nullptr; a = a->ai_next) {
    TTcpSocket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.IsOpen()) {
      lastError = errno;
      continue;
    }
    if (ConnectWithin(s.fd_, a->ai_addr, a->ai_addrlen, timeoutMs)) {
      // Requests and replies are small and strictly alternate: send them at once.
      const int one = 1;
      ::setsockopt(s.fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return s;
    }
    lastError = errno;
  }
  errno = lastError;
  os::OSSetLastSocketError(lastError);
  return std::nullopt;
}

// Same results as PollOne: 1 ready, 0 time-out, -1 failure.
int TTcpSocket::WaitForData(int32_t timeoutMs) const {
  // Bytes TLS has already decrypted are not on the socket any more.
  if (tls_ != nullptr && SSL_pending(tls_) > 0) return 1;
  return PollOne(fd_, POLLIN, timeoutMs);
}

int TTcpSocket::WaitForWrite(int32_t timeoutMs) const {
  return PollOne(fd_, POLLOUT, timeoutMs);
}

// May send fewer bytes than asked; SendAll loops for that reason. SSL_write takes an int, hence
// the cap of 2^30 bytes per call.
int64_t TTcpSocket::Send(const void* data, size_t length) const {
  if (tls_ != nullptr) {
    const TNoSigPipe noSignal;
    for (;;) {
      const int r = SSL_write(tls_, data, static_cast<int>(std::min<size_t>(length, 1 << 30)));
      if (r > 0) return r;
      const int e = SSL_get_error(tls_, r);
      if (e == SSL_ERROR_SYSCALL && errno == EINTR) continue;
      ERR_clear_error();
      // TLS protocol errors do not set errno, so a value is supplied; for a system-call error
      // errno is left as it is.
      if (e != SSL_ERROR_SYSCALL) errno = ECONNRESET;
      return -1;
    }
  }
  for (;;) {
    // MSG_NOSIGNAL makes a lost peer an EPIPE result instead of a SIGPIPE, which TNoSigPipe does
    // for the TLS path.
    const ssize_t r = ::send(fd_, data, length, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

int64_t TTcpSocket::Receive(void* data, size_t length) const {
  if (tls_ != nullptr) {
    for (;;) {
      const int r = SSL_read(tls_, data, static_cast<int>(std::min<size_t>(length, 1 << 30)));
      if (r > 0) return r;
      const int e = SSL_get_error(tls_, r);
      if (e == SSL_ERROR_SYSCALL && errno == EINTR) continue;
      ERR_clear_error();
      // The peer's close (with or without its close notice) ends the stream.
      if (e == SSL_ERROR_ZERO_RETURN) return 0;
      if (e != SSL_ERROR_SYSCALL) errno = ECONNRESET;
      return -1;
    }
  }
  for (;;) {
    const ssize_t r = ::recv(fd_, data, length, 0);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// timeoutMs limits each wait for writability, not the whole transfer. After false, part of the
// data may already have been sent. A zero length succeeds without touching the socket.
bool TTcpSocket::SendAll(const void* data, size_t length, int32_t timeoutMs) const {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const int w = WaitForWrite(timeoutMs);
    if (w <= 0) {
      if (w == 0) errno = ETIMEDOUT;
      return false;
    }
    const int64_t n = Send(p, length);
    if (n <= 0) {
      os::OSSetLastSocketError(n < 0 ? errno : EPIPE);
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Collects exactly length bytes: for 10, a Receive of 4 is followed by a request for the other 6.
// timeoutMs starts again with each wait, and after false the front of the buffer may already be
// overwritten.
bool TTcpSocket::ReceiveAll(void* data, size_t length, int32_t timeoutMs) const {
  auto* p = static_cast<uint8_t*>(data);
  while (length > 0) {
    const int w = WaitForData(timeoutMs);
    if (w <= 0) {
      if (w == 0) errno = ETIMEDOUT;
      return false;
    }
    const int64_t n = Receive(p, length);
    if (n <= 0) {
      // An end of stream before the buffer is full is a failure here, although Receive reports it
      // as a plain 0.
      if (n == 0) errno = ECONNRESET;
      os::OSSetLastSocketError(errno);
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

std::string TTcpSocket::PeerName() const {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &length) < 0) return {};
  return NumericName(reinterpret_cast<sockaddr*>(&addr), length, true);
}

// Ends traffic in both directions but keeps the descriptor, so its number cannot be reused while
// another thread still works with it. Only Close releases it.
void TTcpSocket::Shutdown() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// TLS goes first because its close notice travels over the descriptor. SSL_free does not close a
// descriptor given by SSL_set_fd, so that is done separately. A second call does nothing.
void TTcpSocket::Close() {
  if (tls_ != nullptr) {
    // One close notice, without waiting for the peer's.
    {
      const TNoSigPipe noSignal;
      SSL_shutdown(tls_);
    }
    SSL_free(tls_);
    tls_ = nullptr;
    ERR_clear_error();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// Drops an earlier listening socket, then keeps the first resolved address that can be bound and
// listened on. An empty address means the wildcard address.
bool TTcpListener::Listen(const std::string& address, uint16_t port, int backlog) {
  Close();
  TAddrInfo info;
  if (!Resolve(address, std::to_string(port), AI_PASSIVE | AI_NUMERICSERV, info))
    return false;
  for (addrinfo* a = info.list; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // SO_REUSEADDR lets a restarted server bind its port while old connections are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, backlog) == 0) {
      sockaddr_storage bound{};
      socklen_t length = sizeof bound;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
      // Reads the port back from the bound socket: when port is 0 the system picks one, and port_
      // then holds the real number.
      port_ = bound.ss_family == AF_INET6
                  ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                  : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
      fd_ = fd;
      return true;
    }
    // close() may overwrite errno, so the reason bind or listen failed is kept across it.
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return false;
}

// Returns nullopt on time-out as well as on failure. The accepted socket gets close-on-exec and
// TCP_NODELAY, as in Connect.
std::optional<TTcpSocket> TTcpListener::Accept(int32_t timeoutMs) const {
  const int w = PollOne(fd_, POLLIN, timeoutMs);
  if (w <= 0) return std::nullopt;
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    if (fd < 0) return std::nullopt;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return TTcpSocket(fd);
  }
}

void TTcpListener::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    port_ = 0;
  }
}

// Returns numeric addresses without duplicates, IPv4 before IPv6, each group in resolver order. An
// empty or unresolvable host gives an empty list.
std::vector<std::string> ResolveHost(const std::string& host) {
  std::vector<std::string> v4, v6;
  TAddrInfo info;
  if (host.empty() || !Resolve(host, "0", AI_NUMERICSERV, info)) return {};
  for (addrinfo* a = info.list; a != nullptr; a = a->ai_next) {
    std::string name = NumericName(a->ai_addr, a->ai_addrlen, false);
    auto& into = a->ai_family == AF_INET ? v4 : v6;
    if (!name.empty() && std::find(into.begin(), into.end(), name) == into.end())
      into.push_back(std::move(name));
  }
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

uint16_t ResolveService(const std::string& service) {
  if (service.empty()) return 0;
  char* end = nullptr;
  const long n = std::strtol(service.c_str(), &end, 10);
  // Reaching the terminator means the whole text was a number: "443" gives 443, while "0" and
  // "70000" give 0. For "http" parsing stops at the "h" and the services database is asked
  // instead.
  if (*end == '\0') return n > 0 && n < 65536 ? static_cast<uint16_t>(n) : 0;
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (::getservbyname_r(service.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr)
    return 0;
  // The database holds the port in network byte order.
  return ntohs(static_cast<uint16_t>(found->s_port));
}

}  // namespace tessel::net
