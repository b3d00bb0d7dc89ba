// Blocking TCP sockets: a connected stream socket with a poll-based wait for
// data, a listening socket, and name resolution.
//
// Every failing call returns its failure value (false, -1, an empty result)
// and leaves the reason in errno; the engine turns failures into its own
// errors. Writes never raise SIGPIPE: a peer that went away is a failed send.
//
// A connected socket may be put under TLS (StartTls); its sends and
// receives then carry TLS records, and the waits count data TLS already
// holds decrypted.
//
// Threads: one socket is used by one thread at a time, except Shutdown,
// which any thread may call to wake a thread blocked on the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ssl_st;

namespace tessel::net {

class TTlsContext;

class TTcpSocket {
 public:
  TTcpSocket() = default;
  explicit TTcpSocket(int fd) : fd_(fd) {}
  ~TTcpSocket() { Close(); }
  TTcpSocket(TTcpSocket&& other) noexcept : fd_(other.fd_), tls_(other.tls_) {
    other.fd_ = -1;
    other.tls_ = nullptr;
  }
  TTcpSocket& operator=(TTcpSocket&& other) noexcept;
  TTcpSocket(const TTcpSocket&) = delete;
  TTcpSocket& operator=(const TTcpSocket&) = delete;

  // Connects to `host` (a name or a numeric address) at `port`, or at the
  // port of `service` when it is not empty. Every resolved address is tried
  // in turn, each for at most `timeoutMs` milliseconds. Returns an open
  // socket or std::nullopt.
  static std::optional<TTcpSocket> Connect(const std::string& host, uint16_t port,
                                           const std::string& service, int32_t timeoutMs);

  bool IsOpen() const { return fd_ >= 0; }
  int Handle() const { return fd_; }

  // Runs the TLS handshake on the connected socket, as the server or the
  // client the context is for, within `timeoutMs`. A client verifies the
  // server's certificate and that it names `hostName`. False with `error`
  // set when the handshake fails (the peer does not speak TLS, the
  // certificate is not trusted or names another host): the socket is then
  // of no further use.
  bool StartTls(const TTlsContext& context, const std::string& hostName, int32_t timeoutMs,
                std::string& error);
  bool UsesTls() const { return tls_ != nullptr; }

  // Waits up to `timeoutMs` (negative: without limit) until data can be read
  // or the peer closed the connection. 1: readable, 0: time-out, -1: failure.
  int WaitForData(int32_t timeoutMs) const;
  // Waits until the socket takes more bytes or the time-out passes; as above.
  int WaitForWrite(int32_t timeoutMs) const;

  // One send or receive call: the bytes moved, 0 at the peer's end of stream
  // (receive) or when nothing was accepted (send), -1 on failure. Interrupted
  // calls are repeated.
  int64_t Send(const void* data, size_t length) const;
  int64_t Receive(void* data, size_t length) const;

  // Sends every byte, waiting up to `timeoutMs` for room before each piece.
  bool SendAll(const void* data, size_t length, int32_t timeoutMs) const;
  // Receives exactly `length` bytes, waiting up to `timeoutMs` before each
  // piece. False on a time-out, the peer's end of stream or a failure.
  bool ReceiveAll(void* data, size_t length, int32_t timeoutMs) const;

  // The peer's numeric address and port ("127.0.0.1:40312").
  std::string PeerName() const;
  // Ends both directions so that a thread blocked in a wait or a receive on
  // this socket returns; the handle stays until Close.
  void Shutdown() const;
  void Close();

 private:
  int fd_ = -1;
  ssl_st* tls_ = nullptr;
};

class TTcpListener {
 public:
  TTcpListener() = default;
  ~TTcpListener() { Close(); }
  TTcpListener(TTcpListener&& other) noexcept : fd_(other.fd_), port_(other.port_) {
    other.fd_ = -1;
  }
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;

  // Listens on `address` (numeric or a name; "0.0.0.0" for every interface)
  // at `port`; port 0 picks a free one (see Port). Address reuse is on so a
  // restarted server can listen again at once.
  bool Listen(const std::string& address, uint16_t port, int backlog = 64);
  bool IsOpen() const { return fd_ >= 0; }
  uint16_t Port() const { return port_; }
  // Waits up to `timeoutMs` for a connection (negative: without limit).
  // std::nullopt on a time-out or a failure.
  std::optional<TTcpSocket> Accept(int32_t timeoutMs) const;
  void Close();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The numeric addresses of `host` for stream sockets, IPv4 first; empty
// when the name does not resolve.
std::vector<std::string> ResolveHost(const std::string& host);
// The port of a service name ("http" -> 80), or 0 when unknown. A decimal
// number is its own port.
uint16_t ResolveService(const std::string& service);

}  // namespace tessel::net
