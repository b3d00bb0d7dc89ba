// The client end of the remote protocol against a scripted server: the
// handshake, compression, the reconnect rule, callbacks and logout, seen as
// the bytes the server receives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/remote/message_transport.h"
#include "engine/core/remote/remote_connection.h"
#include "engine/core/remote/request_codes.h"
#include "platform/os/os.h"
#include "tests/support/engine_errors.h"

namespace tessel {
namespace {

using testing::ErrorOf;

// One accepted connection of the scripted server.
struct TPeer {
  net::TTcpSocket socket;
  // Whether messages after the handshake travel uncompressed; Handshake takes it over from the
  // client's own flag.
  bool lan = true;
  // Reads one request; its raw size lands in `rawSize`.
  uint16_t Read(TRemoteMessage& m, bool handshake = false, int32_t* rawSize = nullptr) {
    EXPECT_EQ(ReadFrame(socket, m, 1 << 20, 10000, 10000), TFrameRead::frOk);
    // Taken before BeginUnpack, which may expand the message and with it the length.
    if (rawSize) *rawSize = m.TotalLength();
    // The handshake is exempt because the client's LAN flag, which settles compression, travels
    // inside it.
    m.BeginUnpack(!lan && !handshake);
    return m.Code();
  }
  void Reply(TRemoteMessage& m, uint16_t code, bool handshake = false) {
    m.EndPack(code, !lan && !handshake);
    EXPECT_TRUE(WriteFrame(socket, m, 10000));
  }
  // Answers the connection parameters with session 77 (and a version
  // unless `bare`).
  void Handshake(bool bare = false, bool reconnect = false) {
    TRemoteMessage m;
    EXPECT_EQ(Read(m, true), reconnect ? REQUEST_RECONNECT : REQUEST_CONNECTPARAMS);
    const TConnectionParams p = TConnectionParams::Unpack(m, reconnect);
    EXPECT_EQ(p.EngineVersion, CLIENT_ENGINE_VERSION);
    if (reconnect) {
      EXPECT_EQ(p.SessionID, 77);
    }
    lan = p.LAN;
    m.BeginPack();
    // A reconnect reply carries no items: the client names the session it already has, and 77 is
    // checked above.
    if (!reconnect) {
      m.Pack32(77);
      if (!bare) m.Pack64(33000);
    }
    Reply(m, 0, true);
  }
};

class TScriptedServer {
 public:
  explicit TScriptedServer(std::function<void(TScriptedServer&)> script) {
    // Port 0 lets the system choose a free port. Listening starts before the thread, so Port is
    // valid and a client can connect as soon as the constructor returns.
    EXPECT_TRUE(listener_.Listen("127.0.0.1", 0));
    thread_ = std::thread([this, script] { script(*this); });
  }
  // Waits for the script to end, so whatever a script fills in by reference must be declared
  // before the server, and is complete once the server is gone.
  ~TScriptedServer() { thread_.join(); }
  TPeer Accept() {
    auto s = listener_.Accept(10000);
    EXPECT_TRUE(s.has_value());
    TPeer p;
    if (s) p.socket = std::move(*s);
    return p;
  }
  uint16_t Port() const { return listener_.Port(); }

 private:
  net::TTcpListener listener_;
  std::thread thread_;
};

void Configure(TRemoteConnection& c, const TScriptedServer& s, bool lan = true) {
  c.Settings().Port = s.Port();
  c.Settings().LAN = lan;
  c.Settings().Timeout = 10;
}

TEST(RemoteConnection, InternetModeCompressesEverythingButTheHandshake) {
  int32_t handshakeSize = 0, requestSize = 0;
  std::string received;
  TScriptedServer server([&](TScriptedServer& s) {
    TPeer p = s.Accept();
    TRemoteMessage m;
    p.Read(m, true, &handshakeSize);
    m.SetReadPosition(MESSAGE_HEADER_SIZE);
    TConnectionParams::Unpack(m, false);
    // Switched only after the parameters are read: from here on Read and Reply compress, while the
    // handshake reply is still sent plain through its own argument.
    p.lan = false;
    m.BeginPack();
    m.Pack32(77);
    m.Pack64(33000);
    p.Reply(m, 0, true);
    p.Read(m, false, &requestSize);
    received = m.UnpackText();
    m.BeginPack();
    m.PackText(std::string(1000, 'y'));
    p.Reply(m, 0);
  });
  // Declared after the server and so destroyed first, which takes the client away before the
  // server's destructor waits for the script.
  TRemoteConnection c;
  Configure(c, server, false);
  c.Connect();
  c.BeginRequest(REQUEST_PUTBLOB);
  c.Request().PackText(std::string(1000, 'x'));
  c.Call();
  EXPECT_EQ(c.Reply().UnpackText(), std::string(1000, 'y'));
  EXPECT_EQ(received, std::string(1000, 'x'));
  // A thousand equal characters shrink to well under a tenth of their size; uncompressed, the text
  // alone would exceed the bound.
  EXPECT_LT(requestSize, 100);
  // The handshake's items as they are: version, LAN flag, process text, thread.
  const size_t processText = os::OSGetComputerName().size() + std::to_string(os::OSGetProcessID()).size();
  // An item is a 4-byte length and its data, after a header of 10 bytes: version 4 + 8, LAN flag 4
  // + 1, process text 4 + its length, thread 4 + 4.
  EXPECT_EQ(handshakeSize, static_cast<int32_t>(10 + 12 + 5 + 4 + processText + 8));
}

TEST(RemoteConnection, AServerWithoutAVersionGetsNoLockProtocol) {
  int32_t items = 0;
  TScriptedServer server([&](TScriptedServer& s) {
    TPeer p = s.Accept();
    p.Handshake(true);
    TRemoteMessage m;
    EXPECT_EQ(p.Read(m), REQUEST_SESSIONPARAMS);
    while (m.RemainingReplySize() > 0) {
      m.SkipUnpack();
      ++items;
    }
    m.BeginPack();
    p.Reply(m, 0);
  });
  TRemoteConnection c;
  Configure(c, server);
  c.Connect();
  // With no version in the handshake reply the client assumes the oldest one, and then packs only
  // five session parameters for that server.
  EXPECT_EQ(c.RemoteEngineVersion(), OLDEST_SERVER_ENGINE_VERSION);
  EXPECT_EQ(c.RemoteSessionID(), 77);
  c.SetSessionParams(TSessionParams{});
  EXPECT_EQ(items, 5);
}

TEST(RemoteConnection, ALostRequestIsRepeatedOnceAfterAReconnect) {
  std::vector<uint16_t> seen;
  TScriptedServer server([&](TScriptedServer& s) {
    {
      TPeer p = s.Accept();
      p.Handshake();
      TRemoteMessage m;
      // Leaving the block destroys the peer and closes its socket, which the client meets as a
      // lost connection while it waits for the reply.
      seen.push_back(p.Read(m));  // dropped without a reply
    }
    {
      TPeer p = s.Accept();
      // The client comes back with a reconnect request for session 77 and sends the same request
      // again, text included.
      p.Handshake(false, true);
      TRemoteMessage m;
      seen.push_back(p.Read(m));
      EXPECT_EQ(m.UnpackText(), "again");
      m.BeginPack();
      m.PackText("done");
      p.Reply(m, 0);
      // The next request is lost twice: the caller gets the failure.
      seen.push_back(p.Read(m));
    }
    {
      TPeer p = s.Accept();
      p.Handshake(false, true);
      TRemoteMessage m;
      seen.push_back(p.Read(m));
    }
  });
  TRemoteConnection c;
  Configure(c, server);
  c.Connect();
  c.BeginRequest(REQUEST_GETTABLENAMES);
  c.Request().PackText("again");
  c.Call();
  EXPECT_EQ(c.Reply().UnpackText(), "done");
  // Lost on the second connection and again, after one more reconnect, on the third. One repeat is
  // the limit, so the call raises and the client stays disconnected.
  c.BeginRequest(REQUEST_GETDBNAMES);
  try {
    c.Call();
    FAIL() << "no failure";
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_REMOTECOMMLOST);
    EXPECT_EQ(e.ErrorServer, "127.0.0.1");
  }
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(seen, (std::vector<uint16_t>{REQUEST_GETTABLENAMES, REQUEST_GETTABLENAMES,
                                         REQUEST_GETDBNAMES, REQUEST_GETDBNAMES}));
}

TEST(RemoteConnection, ErrorRepliesAndUnreadableRepliesRaise) {
  TScriptedServer server([&](TScriptedServer& s) {
    TPeer p = s.Accept();
    p.Handshake();
    TRemoteMessage m;
    p.Read(m);
    m.BeginPack();
    // The order matters: user, database, table, field, index, then the free text, as the client
    // reads them back into the error.
    for (const char* text : {"u", "d", "t", "f", "i", "free"}) m.PackText(text);
    p.Reply(m, TESSEL_KEYVIOL);
    p.Read(m);
    // An item that claims more bytes than the reply has.
    m.BeginPack();
    m.Pack32(5);
    // Byte 10 is the first after the header, where the item's length begins; 200 claims far more
    // than the 4 bytes of data that follow.
    m.Bytes()[10] = 200;
    p.Reply(m, 0);
  });
  TRemoteConnection c;
  Configure(c, server);
  c.Settings().Host = "localhost";
  c.Connect();
  c.BeginRequest(REQUEST_APPENDRECORD);
  try {
    c.Call();
    FAIL();
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_KEYVIOL);
    EXPECT_EQ(e.ErrorServer, "localhost");
    EXPECT_EQ(e.ErrorUser + e.ErrorDatabase + e.ErrorTable + e.ErrorField + e.ErrorIndex, "udtfi");
    EXPECT_EQ(e.ErrorText, "free");
  }
  // An error reply does not end the connection: the script reads this request from the same peer.
  c.BeginRequest(REQUEST_APPENDRECORD);
  c.Call();
  // Not repeated: the server did the work, the reply is what is damaged.
  EXPECT_EQ(ErrorOf([&] { c.Reply().Unpack32(); }), TESSEL_UNCOMPRESS);
}

TEST(RemoteConnection, EveryCallbackKindIsHandledAndOnlyThreeAreAnswered) {
  const std::vector<uint8_t> kinds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16};
  std::vector<std::vector<uint8_t>> answers;
  TScriptedServer server([&](TScriptedServer& s) {
    TPeer p = s.Accept();
    p.Handshake();
    TRemoteMessage m;
    EXPECT_EQ(p.Read(m), REQUEST_RESTRUCTURETABLE);
    for (uint8_t kind : kinds) {
      TRemoteMessage cb;
      cb.BeginPack();
      cb.PackByte(kind);
      if (kind == rcCallbackFilter) {
        cb.PackText("record image");
        cb.Pack32(9);
      } else if (kind == rcDataLost) {
        cb.Pack16(1);
        cb.PackText("field A");
        cb.PackBool(true);
        cb.PackBool(false);
      } else if (kind != rcTablePassword) {
        cb.Pack16(50);
      }
      // This code keeps the client's Call going, so a series of callbacks can precede the final
      // reply with code 0.
      p.Reply(cb, TESSEL_REMOTECALLBACK);
      // Reading after a kind that needs no answer would leave both ends waiting for each other.
      if (CallbackExpectsAnswer(kind)) {
        TRemoteMessage a;
        EXPECT_EQ(p.Read(a), REQUEST_CALLBACKRESPONSE);
        std::vector<uint8_t> bytes;
        while (a.RemainingReplySize() > 0) bytes.push_back(a.UnpackByte());
        answers.push_back(bytes);
      }
    }
    m.BeginPack();
    m.PackText("restructured");
    p.Reply(m, 0);
  });
  std::vector<uint8_t> handled;
  TRemoteConnection c;
  Configure(c, server);
  c.Connect();
  c.BeginRequest(REQUEST_RESTRUCTURETABLE);
  c.Call([&](uint8_t kind, TRemoteMessage& in, TRemoteMessage& answer) {
    handled.push_back(kind);
    if (kind == rcTablePassword) answer.PackBool(true);
    if (kind == rcCallbackFilter) {
      EXPECT_EQ(in.UnpackText(), "record image");
      answer.PackBool(in.Unpack32() == 9);
    }
    if (kind == rcDataLost) {
      in.Unpack16();
      EXPECT_EQ(in.UnpackText(), "field A");
      // Echoes the first flag sent, true, and leaves the second unread; together with the fixed
      // true below this gives the answer {1, 1}.
      answer.PackBool(in.UnpackBool());
      answer.PackBool(true);
    }
  });
  EXPECT_EQ(c.Reply().UnpackText(), "restructured");
  EXPECT_EQ(handled, kinds);
  EXPECT_EQ(answers, (std::vector<std::vector<uint8_t>>{{1}, {1}, {1, 1}}));
}

TEST(RemoteConnection, LogoutSendsOneRequestAndReadsNothing) {
  std::vector<uint16_t> seen;
  std::vector<std::string> trace;
  uint16_t port = 0;
  TRemoteConnection c;
  {
  TScriptedServer server([&](TScriptedServer& s) {
    TPeer p = s.Accept();
    p.Handshake();
    TRemoteMessage m;
    EXPECT_EQ(p.Read(m), REQUEST_LOGIN);
    m.BeginPack();
    p.Reply(m, 0);
    seen.push_back(p.Read(m));
    // Nothing more arrives: the client closed.
    EXPECT_NE(ReadFrame(p.socket, m, 1 << 20, 10000, 10000), TFrameRead::frOk);
  });
  Configure(c, server);
  c.Settings().Trace = true;
  c.Settings().UserName = "u";
  c.Settings().Password = "p";
  c.SetTraceCallback([](void* t, const std::string& text) {
    static_cast<std::vector<std::string>*>(t)->push_back(text);
  }, &trace);
  // No Connect is called before it: Login makes the connection, so the trace starts with the
  // connection and the handshake.
  c.Login();
  EXPECT_TRUE(c.LoggedIn());
  c.Logout();
  port = server.Port();
  }  // the server has seen everything
  EXPECT_FALSE(c.Connected());
  EXPECT_FALSE(c.LoggedIn());
  EXPECT_EQ(seen, std::vector<uint16_t>{REQUEST_LOGOUT});
  ASSERT_EQ(trace.size(), 6u);
  // Searching backwards from position 0 gives 0 only when the line starts with the text, so the
  // times at the end, which vary, are left out.
  EXPECT_EQ(trace[0].rfind("Connection to port " + std::to_string(port) +
                               " at host 127.0.0.1 completed in ", 0), 0u);
  EXPECT_EQ(trace[1].rfind("Send request - Code: REQUEST_CONNECTPARAMS Size: ", 0), 0u);
  // The 30 bytes are 10 for the header, 8 for the session number and 12 for the version. The
  // login's 20 are the header and 5 each for the one-letter name and password.
  EXPECT_EQ(trace[2].rfind("Receive reply - Code: " + TranslateErrorConstant(0) + " Size: 30 Total Time: ", 0), 0u);
  EXPECT_EQ(trace[3].rfind("Send request - Code: REQUEST_LOGIN Size: 20 Total Time: ", 0), 0u);
  EXPECT_EQ(trace[5].rfind("Send request - Code: REQUEST_LOGOUT Size: 10", 0), 0u);
}

TEST(RemoteConnection, ARemoteSessionSendsItsChangedSettings) {
  std::vector<uint16_t> seen;
  uint8_t retries = 0;
  TDataSession session(false);
  session.SetIsRemote(true);
  {
    TScriptedServer server([&](TScriptedServer& s) {
      TPeer p = s.Accept();
      p.Handshake();
      TRemoteMessage m;
      // Answers whatever comes until logout, so a surplus request would show up in seen instead of
      // stalling the client.
      while (ReadFrame(p.socket, m, 1 << 20, 10000, 10000) == TFrameRead::frOk) {
        m.BeginUnpack(false);
        seen.push_back(m.Code());
        if (m.Code() == REQUEST_LOGOUT) break;
        if (m.Code() == REQUEST_SESSIONPARAMS) retries = TSessionParams::Unpack(m, true).LockRetries;
        m.BeginPack();
        p.Reply(m, 0);
      }
    });
    TRemoteConnection& c = session.RemoteConnection();
    Configure(c, server);
    c.Settings().UserName = "u";
    c.Settings().Password = "p";
    session.SetLockRetries(2);  // not logged in yet: nothing is sent
    c.Login();
    EXPECT_TRUE(session.Connected());
    EXPECT_EQ(session.RemoteEngineVersion(), 33000);
    session.SetLockRetries(3);
    session.SetLockRetries(3);  // unchanged: nothing is sent
    c.Logout();
  }
  // The handshake is absent because Handshake consumes it before the loop. The 2 set before login
  // is not sent by Login either, so the one parameter request carries 3.
  EXPECT_EQ(seen, (std::vector<uint16_t>{REQUEST_LOGIN, REQUEST_SESSIONPARAMS, REQUEST_LOGOUT}));
  EXPECT_EQ(retries, 3);
  EXPECT_FALSE(session.Connected());
}

TEST(RemoteConnection, AServerThatCannotBeReachedRaisesConnect) {
  net::TTcpListener l;
  // Listening once and closing gives a port number that nothing is expected to answer on.
  ASSERT_TRUE(l.Listen("127.0.0.1", 0));
  const uint16_t port = l.Port();
  l.Close();
  TRemoteConnection c;
  c.Settings().Port = port;
  try {
    c.Connect();
    FAIL();
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_REMOTECONNECT);
    EXPECT_EQ(e.ErrorServer, "127.0.0.1");
  }
}

}  // namespace
}  // namespace tessel
