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
#include "support/served_program.h"
#include "support/temp_folder.h"
#include "support/transfer_replies.h"

namespace qftp::test {
namespace {

using Stream = ProgramProcess::Stream;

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
  ServedProgram served(ProgramPath());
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
  ServedProgram served(ProgramPath());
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
