// Clients that vanish in the middle of a transfer, against the real program
// started as a user starts it (every signal at its default): a download
// cancelled while the file is being sent, and an upload whose data
// connection is reset before the server took it, each cost that transfer
// alone: a 426, a log line that says why, and a server that serves on.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "support/data_client.h"
#include "support/loopback_client.h"
#include "support/program_process.h"
#include "support/reply_reader.h"
#include "support/temp_folder.h"
#include "support/transfer_replies.h"

namespace qftp::test {
namespace {

using Stream = ProgramProcess::Stream;

constexpr const char* kGreeting = "220 Quenmore FTP Server ready.\r\n";

// The program serving `folder` (which holds its settings) on fresh ports.
class ServedFolder {
 public:
  ServedFolder()
      : program_(ProgramPath(),
                 {"--console", "--port", std::to_string(control_port_), "--data-port",
                  std::to_string(PickFreePort()), "--settings", Settings(folder_)}) {}

  const TempFolder& folder() const { return folder_; }
  ProgramProcess& program() { return program_; }

  // A logged-in session. The program prints its first lines before it
  // listens: connecting is retried until the deadline.
  LoopbackClient Login() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      try {
        LoopbackClient client = LoopbackClient::Connect(control_port_);
        if (client.ReadLine() != kGreeting) throw std::logic_error("unexpected greeting");
        client.Send("USER bob\r\nPASS x\r\n");
        client.ReadLine();
        if (client.ReadLine() != "230 User logged in, proceed.\r\n") {
          throw std::logic_error("login refused");
        }
        return client;
      } catch (const std::runtime_error&) {
        if (std::chrono::steady_clock::now() >= until) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  // The next reply on `control`; when none comes, a text that says whether
  // the program is still running, which matches no expected reply.
  std::string NextReply(LoopbackClient& control) {
    try {
      return control.ReadLine();
    } catch (const std::runtime_error& error) {
      const std::optional<int> status = program_.WaitExit(std::chrono::milliseconds(500));
      return std::string("<no reply (") + error.what() + "); the program " +
             (status ? "ended with status " + std::to_string(*status) : "still runs") + ">";
    }
  }

  // Stops the program as a user does; true when it ended cleanly.
  bool Stop() {
    program_.Signal(SIGTERM);
    return program_.WaitExit() == std::optional<int>(0);
  }

 private:
  static std::string Settings(const TempFolder& folder) {
    folder.WriteFile("settings.ini", "[AppSettings]\nDataDir=" + folder.Path() + "\n");
    return folder.Path() + "settings.ini";
  }

  TempFolder folder_;
  std::uint16_t control_port_ = PickFreePort();
  ProgramProcess program_;
};

// How a client ends a download it cancels.
enum class Ending {
  kReset,      // abortively (SO_LINGER 0), as a killed client does
  kClose,      // a plain close; with bytes unread the host turns it into a reset
  kHalfClose,  // its end of the stream first (FIN), then the close
};

// Large downloads cancelled while the server sends from the file, the RETR
// sent before the data connection is made so that sending starts the moment
// it is taken: each is answered 426 and the next round is served by the same
// session. A vanished peer under sendfile raised SIGPIPE, which killed the
// whole program, every session with it, in the first round of every run.
TEST(CancelledTransferTest, CancelledDownloadsCostOnlyTheirTransfer) {
  SKIP_WITHOUT_PROGRAM();
  ServedFolder served;
  // Fresh, so that it lies inside the window in which files may be read.
  served.folder().WriteFile("big.bin", std::string(std::size_t{64} << 20, 'd'));
  LoopbackClient control = served.Login();

  constexpr Ending kEndings[] = {Ending::kReset, Ending::kClose, Ending::kHalfClose};
  // From the first piece of the first send to several pieces in.
  constexpr std::size_t kReadBefore[] = {1, 64 * 1024 + 1, 1 << 20, 3 << 20};
  constexpr int kRounds = 60;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::uint16_t port = PassivePortOf(Exchange(control, "PASV"));
    ASSERT_EQ(Exchange(control, "RETR big.bin"), kOpening);
    LoopbackClient data = LoopbackClient::Connect(port);
    ASSERT_EQ(data.ReadExactly(kReadBefore[round % 4]).size(), kReadBefore[round % 4]);
    switch (kEndings[round % 3]) {
      case Ending::kReset:
        data.Reset();
        break;
      case Ending::kClose:
        data.Close();
        break;
      case Ending::kHalfClose:
        data.ShutdownWrite();
        data.Close();
        break;
    }
    ASSERT_EQ(served.NextReply(control), kAbnormal);
  }
  EXPECT_EQ(Exchange(control, "NOOP"), kNoop);
  // Another session is served as well.
  LoopbackClient other = served.Login();
  EXPECT_EQ(Exchange(other, "NOOP"), kNoop);
  EXPECT_TRUE(served.Stop());
}

// A client that connects to the passive port, sends STOR and its bytes and
// resets at once (as a killed client does) is still the client: the
// connection may be reset before the server takes it, and its address is
// the one the accept saw, never taken for a stranger's. The upload fails at
// once with 426, and the log tells the reset.
TEST(CancelledTransferTest, UploadResetBeforeTheAcceptIsTheClientsFailedTransfer) {
  SKIP_WITHOUT_PROGRAM();
  ServedFolder served;
  LoopbackClient control = served.Login();
  const std::string bytes(64 * 1024, 'u');
  constexpr std::string_view kResetText = "(Connection reset by peer)";
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::uint16_t port = PassivePortOf(Exchange(control, "PASV"));
    LoopbackClient data = LoopbackClient::Connect(port);
    control.Send("STOR upload.pdf\r\n");
    data.Send(bytes);
    data.Reset();
    ASSERT_EQ(served.NextReply(control), kOpening);
    ASSERT_EQ(served.NextReply(control), kAbnormal);
  }
  EXPECT_EQ(Exchange(control, "NOOP"), kNoop);
  ASSERT_TRUE(served.Stop());
  served.program().ReadRest(Stream::kOut);
  const std::string& log = served.program().Transcript(Stream::kOut);
  EXPECT_EQ(log.find("refused: not the client of this session"), std::string::npos) << log;
  EXPECT_EQ(log.find("foreign address"), std::string::npos) << log;
  // Each upload's end is logged with the reason the host gave.
  int resets = 0;
  for (std::size_t at = log.find(kResetText); at != std::string::npos;
       at = log.find(kResetText, at + 1)) {
    ++resets;
  }
  EXPECT_EQ(resets, kRounds) << log;
}

}  // namespace
}  // namespace qftp::test
