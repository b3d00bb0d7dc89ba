/*
 * Drives the TCP listener and socket classes over the loopback interface, with real kernel sockets
 * and no mocks. Most tests start from a connected pair and then exercise transfer, waiting,
 * shutdown or a closed peer. Failures are expected to come back as return values. A second thread
 * appears only where one end has to block while the other acts.
 */
#include "platform/net/tcp_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tessel::net {
namespace {

struct TPair {
  TTcpListener listener;
  TTcpSocket client;
  TTcpSocket server;
};

// Port 0 lets the system pick a free port, which is read back for the client. Connect can finish
// before Accept runs because the kernel completes the handshake for a listening socket, so one
// thread is enough.
TPair Connected() {
  TPair p;
  EXPECT_TRUE(p.listener.Listen("127.0.0.1", 0));
  auto c = TTcpSocket::Connect("127.0.0.1", p.listener.Port(), "", 5000);
  EXPECT_TRUE(c.has_value());
  auto s = p.listener.Accept(5000);
  EXPECT_TRUE(s.has_value());
  if (c) p.client = std::move(*c);
  if (s) p.server = std::move(*s);
  return p;
}

TEST(TcpSocket, MovesLargeBuffersBothWaysAndReportsThePeer) {
  TPair p = Connected();
  ASSERT_TRUE(p.client.IsOpen() && p.server.IsOpen());
  std::vector<uint8_t> sent(3 * 1024 * 1024);
  // The pattern repeats every 256 bytes (index 37 gives 259, stored as 3), so a chunk shifted by
  // less than that shows up in the comparison.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7);
  // Larger than the socket buffers: the writer must wait while the reader drains.
  std::thread writer([&] { EXPECT_TRUE(p.client.SendAll(sent.data(), sent.size(), 10000)); });
  std::vector<uint8_t> got(sent.size());
  EXPECT_TRUE(p.server.ReceiveAll(got.data(), got.size(), 10000));
  writer.join();
  EXPECT_EQ(got, sent);
  EXPECT_EQ(p.server.PeerName().rfind("127.0.0.1:", 0), 0u);
}

TEST(TcpSocket, WaitEndsOnDataOnTimeOutAndOnThePeersClose) {
  TPair p = Connected();
  EXPECT_EQ(p.server.WaitForData(10), 0);
  uint8_t byte = 5;
  ASSERT_EQ(p.client.Send(&byte, 1), 1);
  EXPECT_EQ(p.server.WaitForData(5000), 1);
  uint8_t got = 0;
  EXPECT_EQ(p.server.Receive(&got, 1), 1);
  EXPECT_EQ(got, 5);
  p.client.Close();
  // End of stream also counts as readable; only the zero from Receive tells it from data.
  EXPECT_EQ(p.server.WaitForData(5000), 1);
  EXPECT_EQ(p.server.Receive(&got, 1), 0);
  // A short read at the end of stream is a failure, not a partial success.
  EXPECT_FALSE(p.server.ReceiveAll(&got, 1, 1000));
}

TEST(TcpSocket, ShutdownWakesAThreadBlockedInAWait) {
  TPair p = Connected();
  std::thread waiter([&] { EXPECT_EQ(p.server.WaitForData(-1), 1); });
  // May run before the waiter blocks; the wait must return 1 in either order.
  p.server.Shutdown();
  waiter.join();
  uint8_t got = 0;
  EXPECT_LE(p.server.Receive(&got, 1), 0);
}

TEST(TcpSocket, SendToAClosedPeerFailsWithoutASignal) {
  TPair p = Connected();
  p.server.Close();
  std::vector<uint8_t> data(1 << 20, 1);
  bool failed = false;
  // Early sends can succeed into kernel buffers before the peer's reset arrives, hence up to 20
  // tries of 1 MiB.
  for (int i = 0; i < 20 && !failed; ++i) failed = !p.client.SendAll(data.data(), data.size(), 2000);
  EXPECT_TRUE(failed);
}

TEST(TcpSocket, FailuresAreReportedNotRaised) {
  TTcpListener l;
  ASSERT_TRUE(l.Listen("127.0.0.1", 0));
  const uint16_t port = l.Port();
  l.Close();
  EXPECT_FALSE(TTcpSocket::Connect("127.0.0.1", port, "", 2000).has_value());
  EXPECT_FALSE(TTcpSocket::Connect("no-such-host.invalid", 80, "", 2000).has_value());
  EXPECT_FALSE(TTcpSocket::Connect("127.0.0.1", 1, "no-such-service", 2000).has_value());
  TTcpSocket closed;
  EXPECT_EQ(closed.WaitForData(0), -1);
  ASSERT_TRUE(l.Listen("127.0.0.1", 0));
  EXPECT_FALSE(l.Accept(10).has_value());
}

TEST(TcpSocket, ResolvesNamesAndServices) {
  const auto local = ResolveHost("localhost");
  ASSERT_FALSE(local.empty());
  EXPECT_TRUE(local[0] == "127.0.0.1" || local[0] == "::1");
  EXPECT_EQ(ResolveHost("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(ResolveHost("").empty());
  EXPECT_EQ(ResolveService("12005"), 12005);
  // Above 65535; cut to 16 bits it would pass as port 4464.
  EXPECT_EQ(ResolveService("70000"), 0);
  EXPECT_EQ(ResolveService("no-such-service"), 0);
}

}  // namespace
}  // namespace tessel::net
