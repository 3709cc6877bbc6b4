// What the accepting side does when the host runs short: no descriptor for a
// new connection, no thread for a new session, clients still connecting
// while the server stops, and a burst of clients larger than any small
// listen queue.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/net/tcp_server.h"
#include "recording_handler.h"
#include "support/loopback_client.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

using platform::ListenOptions;
using platform::TcpServer;
using Events = std::vector<std::string>;

// Lowers this process's descriptor limit and takes every descriptor left,
// so that the next accept fails with EMFILE; gives them back on Release().
class DescriptorDrought {
 public:
  explicit DescriptorDrought(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(limit, saved_.rlim_cur);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) taken_.push_back(fd);
  }
  ~DescriptorDrought() { Release(); }
  void Release() {
    for (int fd : taken_) ::close(fd);
    taken_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // One descriptor back, for the test's own next socket.
  void SpareOne() {
    ::close(taken_.back());
    taken_.pop_back();
  }
  bool Exhausted() const { return !taken_.empty() && ::dup(0) < 0 && errno == EMFILE; }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

TEST(AcceptTroubleTest, OutOfDescriptorsBacksOffAndServesAfterwards) {
#ifdef QFTP_CHECKS_UNDEFINED_BEHAVIOUR
  GTEST_SKIP() << "the undefined-behaviour checker needs descriptors of its own";
#endif
  RecordingHandler handler;
  TcpServer server(handler);
  server.Start(Loopback());

  // The client's own socket exists before the drought; only the server's
  // accept meets it.
  auto waiting = LoopbackClient::Connect(server.Port());
  {
    DescriptorDrought drought(256);
    ASSERT_TRUE(drought.Exhausted());
    drought.SpareOne();
    auto starved = LoopbackClient::Connect(server.Port());
    ASSERT_TRUE(drought.Exhausted());
    // Long enough for several refused accepts and back-offs.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    drought.Release();
    EXPECT_EQ(starved.ReadLine(), RecordingHandler::kGreeting);
  }
  EXPECT_EQ(waiting.ReadLine(), RecordingHandler::kGreeting);
  auto later = LoopbackClient::Connect(server.Port());
  EXPECT_EQ(later.ReadLine(), RecordingHandler::kGreeting);
  later.Send("ping\r\n");
  EXPECT_EQ(later.ReadLine(), "ping\r\n");
  StopOrAbort(server);
}

TEST(AcceptTroubleTest, SessionWithoutThreadIsClosedAndTheNextIsServed) {
  RecordingHandler handler;
  TcpServer server(handler);
  std::atomic<int> starts{0};
  server.SetThreadStartCheck([&starts] {
    if (starts++ == 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  server.Start(Loopback());

  auto refused = LoopbackClient::Connect(server.Port());
  EXPECT_EQ(refused.ReadUntilClosed(), "");
  auto served = LoopbackClient::Connect(server.Port());
  EXPECT_EQ(served.ReadLine(), RecordingHandler::kGreeting);
  served.Send("quit\n");
  EXPECT_EQ(served.ReadLine(), "bye\r\n");
  ASSERT_TRUE(handler.WaitForEnded(2));
  // The first session never ran: no connect, no disconnect, just gone.
  EXPECT_EQ(handler.Events(), (std::vector<Events>{
                                  {"destroyed"},
                                  {"connect", "execute", "disconnect", "destroyed"},
                              }));
  EXPECT_TRUE(WaitUntil([&server] { return server.SessionCount() == 0; }));
  StopOrAbort(server);
}

TEST(AcceptTroubleTest, StopRacingIncomingConnectsReturns) {
  for (int round = 0; round < 5; ++round) {
    RecordingHandler handler;
    TcpServer server(handler);
    server.Start(Loopback());
    const std::uint16_t port = server.Port();
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back([&done, port] {
        while (!done.load()) {
          try {
            auto client =
                LoopbackClient::Connect(port, "127.0.0.1", std::chrono::milliseconds(200));
            client.Send("ping\n");
          } catch (const std::exception&) {
            // Refused or reset once the server stops: keep trying.
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    StopOrAbort(server, std::chrono::seconds(10));
    done.store(true);
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(server.SessionCount(), 0u);
    EXPECT_EQ(handler.Count("connect"), handler.Count("disconnect"));
    EXPECT_EQ(handler.Count("destroyed"), handler.Events().size());
  }
}

TEST(AcceptTroubleTest, BurstOfAThousandClientsIsGreeted) {
  constexpr int kClients = 1000;
  // Two descriptors per connection in this process, plus headroom.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2 * kClients + 256) {
    rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2 * kClients + 256);
    ::setrlimit(RLIMIT_NOFILE, &raised);
    ::getrlimit(RLIMIT_NOFILE, &raised);
    if (raised.rlim_cur < 2 * kClients + 256) GTEST_SKIP() << "descriptor limit too low";
  }
  RecordingHandler handler;
  TcpServer server(handler);
  server.Start(Loopback());

  // All connect before any reads, so that the listen queue must hold them.
  std::vector<LoopbackClient> clients;
  clients.reserve(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(
        LoopbackClient::Connect(server.Port(), "127.0.0.1", std::chrono::seconds(10)));
  }
  for (LoopbackClient& client : clients) {
    client.set_deadline(std::chrono::seconds(10));
    ASSERT_EQ(client.ReadLine(), RecordingHandler::kGreeting);
  }
  clients.clear();
  StopOrAbort(server);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
}  // namespace qftp::test
