// TLS for the remote connection: the certificates one end uses, loaded
// once and shared by every connection of that end (TTcpSocket::StartTls
// puts a connection under TLS).
//
// A server context holds the server's certificate chain and private key. A
// client context holds the certificates it trusts (a CA file; the system's
// when none is given) and always verifies the server: its certificate
// chain, and that the certificate names the host the client connected to
// (a DNS name, or an IP address when the host is written as one).
// TLS 1.2 is the oldest version either end accepts.
#pragma once

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace tessel::net {

class TTlsContext {
 public:
  ~TTlsContext();
  TTlsContext(const TTlsContext&) = delete;
  TTlsContext& operator=(const TTlsContext&) = delete;

  // Null with `error` set when the files cannot be used.
  static std::unique_ptr<TTlsContext> ForServer(const std::string& certificateFile,
                                                const std::string& keyFile, std::string& error);
  static std::unique_ptr<TTlsContext> ForClient(const std::string& caFile, std::string& error);

  bool IsServer() const { return server_; }
  ssl_ctx_st* Handle() const { return context_; }

 private:
  TTlsContext(ssl_ctx_st* context, bool server) : context_(context), server_(server) {}
  ssl_ctx_st* context_;
  bool server_;
};

}  // namespace tessel::net
