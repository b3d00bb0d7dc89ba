// TLS on the remote connection: a client that trusts the server's
// certificate and finds its own host named in it gets through; every other
// combination (an untrusted certificate, another host's certificate, a
// plain client at a TLS server and the reverse) fails to connect with a
// defined error and leaves the server serving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/error_codes.h"
#include "engine/core/remote/remote_connection.h"
#include "engine/core/remote/remote_cursor.h"
#include "server/remote_server.h"
#include "server/server_config.h"
#include "tests/server/server_process.h"
#include "tests/support/engine_errors.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {
namespace {

// A self-signed certificate for `names` (subjectAltName entries) and its
// key, made with the openssl command.
void MakeCertificate(const TTempDir& dir, const std::string& stem, const std::string& names) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=tessel-test -addext 'subjectAltName=" + names + "' -keyout '" +
      dir.File(stem + ".key") + "' -out '" + dir.File(stem + ".pem") + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct TTlsCase {
  const char* what;
  bool tls;
  const char* ca;    // certificate file stem the client trusts
  const char* host;  // empty: the address 127.0.0.1
  uint16_t expected;
};

class RemoteTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = new TTempDir;
    MakeCertificate(*certificates_, "local", "DNS:localhost,IP:127.0.0.1");
    MakeCertificate(*certificates_, "other", "DNS:elsewhere.example");
  }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  static std::vector<std::string> TlsOptions(const std::string& stem) {
    return {"--tls-certificate", certificates_->File(stem + ".pem"), "--tls-key",
            certificates_->File(stem + ".key")};
  }
  // Logs in and reads the table names through `server`: the error code, 0
  // on success.
  static uint16_t Use(TServerProcess& server, const TTlsCase& c, bool lan = true) {
    TRemoteConnection connection;
    TRemoteSettings& s = connection.Settings();
    s.Port = server.Port();
    s.Host = c.host;
    s.LAN = lan;
    s.Timeout = 10;
    s.UserName = TEST_USER;
    s.Password = TEST_PASSWORD;
    s.Tls = c.tls;
    if (c.ca[0] != '\0') s.TlsCAFile = certificates_->File(std::string(c.ca) + ".pem");
    return ErrorOf([&] {
      connection.Login();
      TRemoteDatabase db(connection, "Main");
      db.GetTableNames();
      connection.Logout();
    });
  }
  static TTempDir* certificates_;
};

TTempDir* RemoteTls::certificates_ = nullptr;

TEST_F(RemoteTls, OnlyATrustedCertificateNamingTheHostLetsTheClientIn) {
  TServerProcess server;
  server.Start(TlsOptions("local"));
  const TTlsCase cases[] = {
      {"trusted, address in the certificate", true, "local", "", 0},
      {"trusted, host name in the certificate", true, "local", "localhost", 0},
      {"certificate not trusted", true, "other", "", TESSEL_REMOTECONNECT},
      {"no certificate trusted (the system's)", true, "", "", TESSEL_REMOTECONNECT},
      // The server drops the connection at the plain handshake.
      {"plain client", false, "", "", TESSEL_REMOTECOMMLOST},
  };
  for (const TTlsCase& c : cases) EXPECT_EQ(Use(server, c), c.expected) << c.what;
  // Compressed payloads travel inside TLS too, and the server still serves.
  EXPECT_EQ(Use(server, cases[0], false), 0);
  EXPECT_NE(server.Log().find("event=tls-refused"), std::string::npos);
}

TEST_F(RemoteTls, ACertificateForAnotherHostOrAPlainServerIsRefused) {
  TServerProcess elsewhere;
  elsewhere.Start(TlsOptions("other"));
  EXPECT_EQ(Use(elsewhere, {"another host's certificate", true, "other", "", 0}),
            TESSEL_REMOTECONNECT);
  TServerProcess plain;
  plain.Start();
  EXPECT_EQ(Use(plain, {"TLS client at a plain server", true, "local", "", 0}),
            TESSEL_REMOTECONNECT);
  EXPECT_EQ(Use(plain, {"plain", false, "", "", 0}), 0);
}

TEST_F(RemoteTls, CertificateAndKeyComeTogetherAndMustLoad) {
  std::vector<std::string> args = {"tessel-server", "--users", "u", "--tls-certificate",
                                   certificates_->File("local.pem")};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  server::TServerConfig config;
  std::string message;
  bool help = false;
  EXPECT_EQ(server::ParseServerArguments(static_cast<int>(argv.size()), argv.data(), config,
                                         message, help),
            2);
  // A server whose certificate or key cannot be used does not start.
  TTempDir dir;
  WriteFileBytes(dir.File("junk.pem"), "not a certificate\n");
  const std::pair<std::string, std::string> files[] = {
      {dir.File("junk.pem"), certificates_->File("local.key")},
      {certificates_->File("local.pem"), certificates_->File("other.key")},
      {certificates_->File("local.pem"), dir.File("missing.key")},
  };
  for (const auto& [certificate, key] : files) {
    server::TServerConfig c;
    c.Port = 0;
    c.UsersFile = dir.File("users");
    c.AdminPasswordFile = certificates_->File("local.key");  // any non-empty line
    c.LogLevel = server::TLogLevel::llError;
    c.TlsCertificateFile = certificate;
    c.TlsKeyFile = key;
    server::TRemoteServer s(c);
    std::string error, generated;
    EXPECT_FALSE(s.Start(error, generated)) << certificate << " " << key;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace tessel::testing
