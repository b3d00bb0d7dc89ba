/*
 * Builds the OpenSSL contexts that connections are made from, one kind for servers and one for
 * clients. Both factories follow the same path: create the SSL_CTX, hand it to a TTlsContext, set
 * the protocol rules, then load the certificates. A failed step returns null with the text from
 * Failure in the caller's error string.
 */
#include "platform/net/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tessel::net {

namespace {

// The reason of the last OpenSSL failure, after `what`.
std::string Failure(const std::string& what) {
  // ERR_get_error takes the oldest entry of this thread's error queue; the others are cleared so
  // that they cannot turn up in the text of a later failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

}  // namespace

TTlsContext::~TTlsContext() { SSL_CTX_free(context_); }

std::unique_ptr<TTlsContext> TTlsContext::ForServer(const std::string& certificateFile,
                                                    const std::string& keyFile,
                                                    std::string& error) {
  SSL_CTX* c = SSL_CTX_new(TLS_server_method());
  if (c == nullptr) {
    error = Failure("cannot make a TLS context");
    return nullptr;
  }
  // The wrapper owns c from here on, so the early returns below free it through the destructor.
  std::unique_ptr<TTlsContext> context(new TTlsContext(c, true));
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  // A peer that closes without a close notice has ended its stream.
  SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // No session tickets: a client would read them as data it never asked
  // for, and nothing resumes sessions here.
  SSL_CTX_set_num_tickets(c, 0);
  if (SSL_CTX_use_certificate_chain_file(c, certificateFile.c_str()) != 1) {
    error = Failure(certificateFile + ": not a usable certificate");
    return nullptr;
  }
  // The certificate has to be loaded before this, because the key is checked against it: a
  // well-formed key of another certificate fails here too.
  if (SSL_CTX_use_PrivateKey_file(c, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(c) != 1) {
    error = Failure(keyFile + ": not the certificate's private key");
    return nullptr;
  }
  return context;
}

std::unique_ptr<TTlsContext> TTlsContext::ForClient(const std::string& caFile,
                                                    std::string& error) {
  SSL_CTX* c = SSL_CTX_new(TLS_client_method());
  if (c == nullptr) {
    error = Failure("cannot make a TLS context");
    return nullptr;
  }
  std::unique_ptr<TTlsContext> context(new TTlsContext(c, false));
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
  const int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(c)
                                    : SSL_CTX_load_verify_locations(c, caFile.c_str(), nullptr);
  if (loaded != 1) {
    error = Failure((caFile.empty() ? std::string("the system's certificates") : caFile) +
                    ": cannot be loaded");
    return nullptr;
  }
  return context;
}

}  // namespace tessel::net
