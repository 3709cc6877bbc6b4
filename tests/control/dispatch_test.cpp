// Command matching, parameter splitting, and the dispatcher's replies over
// real loopback sockets: normal and exception replies, early replies, extra
// lines, closing, and the before/after hooks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "control/command_handler.h"
#include "control/errors.h"
#include "control/ftp_server.h"
#include "support/loopback_client.h"

namespace qftp::test {
namespace {

// --- Matching ---------------------------------------------------------------

struct MatchCase {
  std::string command;
  char delimiter;
  std::string line;
  std::optional<std::string> params;  // nullopt: not taken
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages.
// PrintToString quotes the strings and escapes control characters, so a tab or NUL in a case stays
// visible.
void PrintTo(const MatchCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.command) << " / " << ::testing::PrintToString(c.line);
}

class MatchTest : public ::testing::TestWithParam<MatchCase> {};

// A fresh table holds just the one handler, so no other command can influence the result. The
// comparison is between optionals: an empty string means the line was taken without parameters,
// while nullopt means it was refused.
TEST_P(MatchTest, TakesTheLineWithItsParameterText) {
  const MatchCase& c = GetParam();
  TReplyFTP exception_reply;
  TRepliesFTP texts;
  TCommandHandlers table(exception_reply, texts);
  TCommandHandler& handler = table.Add(c.command);
  handler.CmdDelimiter = c.delimiter;
  EXPECT_EQ(handler.Match(c.line), c.params);
}

const MatchCase kMatchCases[] = {
    {"CWD", ' ', "CWD", ""},
    {"CWD", ' ', "cwd", ""},
    {"CWD", ' ', "cWd /a b", "/a b"},
    // The second blank belongs to the parameter text.
    {"USER", ' ', "USER  bob", " bob"},
    {"PWD", ' ', "PWD ", ""},
    {"CWD", ' ', "CWDX", std::nullopt},
    {"CWD", ' ', "CWD\tx", std::nullopt},
    {"CWD", ' ', "CW", std::nullopt},
    {"CWD", ' ', "", std::nullopt},
    {"CWD", ' ', " CWD", std::nullopt},
    {"CWD", ' ', "XCWD", std::nullopt},
    // Another delimiter replaces the blank.
    {"SET", '=', "set=1", "1"},
    {"SET", '=', "SET 1", std::nullopt},
    // NUL: the parameters may follow the word directly.
    {"X", '\0', "XYZ", "YZ"},
    {"X", '\0', "x", ""},
    {"X", '\0', "x a", " a"},
    {"X", '\0', "YX", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Lines, MatchTest, ::testing::ValuesIn(kMatchCases));

// --- Parameter splitting ----------------------------------------------------

struct SplitCase {
  std::string text;
  char delimiter;
  std::vector<std::string> params;
  // A position is that of the piece's first kept character. In "  a   b " the letters sit at
  // indexes 2 and 6, which gives 3 and 7.
  std::vector<std::size_t> positions;  // 1-based, in the text given
};

void PrintTo(const SplitCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.text) << " at '" << c.delimiter << "'";
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, CutsAndRemembersPositions) {
  const SplitCase& c = GetParam();
  // Both vectors start with leftovers, so a SplitParams that appended instead of replacing would
  // fail, also for the cases that expect empty results.
  std::vector<std::string> params{"stale"};
  std::vector<std::size_t> positions{99};
  SplitParams(c.text, c.delimiter, params, positions);
  EXPECT_EQ(params, c.params);
  EXPECT_EQ(positions, c.positions);
}

// With a delimiter other than the blank, the position skips the trimmed blanks: in " a , b ,, c "
// the pieces start at indexes 1, 5 and 10, hence 2, 6 and 11. The empty piece between the two
// commas takes no slot in either vector.
const SplitCase kSplitCases[] = {
    {"", ' ', {}, {}},
    {"a", ' ', {"a"}, {1}},
    {"a b", ' ', {"a", "b"}, {1, 3}},
    // Repeated blanks give no empty pieces; positions keep counting.
    {"  a   b ", ' ', {"a", "b"}, {3, 7}},
    // Only the blank cuts; nothing is trimmed.
    {"a\tb c\t", ' ', {"a\tb", "c\t"}, {1, 5}},
    // Other delimiters: pieces trimmed, empty ones dropped.
    {" a , b ,, c ", ',', {"a", "b", "c"}, {2, 6, 11}},
    {"x;", ';', {"x"}, {1}},
    {" , ", ',', {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Texts, SplitTest, ::testing::ValuesIn(kSplitCases));

TEST(DotStuffedTest, DoublesLeadingDotsAndEndsWithDotLine) {
  // An empty list still yields the closing dot line; EMPTYEXTRA below expects the same over a
  // socket.
  EXPECT_EQ(DotStuffed({}), std::vector<std::string>{"."});
  EXPECT_EQ(DotStuffed({"a", ".b", "..c", "", "d."}),
            (std::vector<std::string>{"a", "..b", "...c", "", "d.", "."}));
}

// --- Dispatch over sockets --------------------------------------------------

// Events seen on session threads, in order.
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy made under the lock, so a test can inspect or resize it while session threads
  // go on adding entries.
  std::vector<std::string> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::size_t Count(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const std::string& e : entries_) n += e == entry ? 1 : 0;
    return n;
  }

 private:
  // Mutable because the const readers must lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// The FTP engine (its line reader and unknown-line answer) with a table of
// test handlers instead of the FTP commands.
class TestServer : public TFTPServer {
 public:
  // The function is just stored here and runs from InitializeCommands. It could not run from the
  // base constructor: fill_ does not exist yet at that point, and a virtual call made there would
  // not reach this class.
  explicit TestServer(std::function<void(TCommandHandlers&)> fill)
      : TFTPServer(nullptr), fill_(std::move(fill)) {
    // Port 0 lets the system pick a free port, so tests do not collide on a fixed one; clients ask
    // BoundPort() for the actual number once the server is active.
    DefaultPort = 0;
    BindAddress = "127.0.0.1";
    Greeting.SetCodeAndText(220, "Test ready.");
  }
  // Sessions may run handlers that refer to this object's owner: stop first.
  ~TestServer() override { SetActive(false); }

 protected:
  void InitializeCommands() override { fill_(CommandHandlers); }

 private:
  std::function<void(TCommandHandlers&)> fill_;
};

constexpr char kTestGreeting[] = "220 Test ready.\r\n";
constexpr char kOk[] = "200 Ok\r\n";

// Fills the table with one handler per dispatcher rule; the bytes expected from them stand in
// kDispatchCases and kEndCases, so a change here usually needs one there.
void RegisterTestHandlers(TCommandHandlers& table) {
  table.Add("PLAIN");  // No routine: the normal reply as it stands.
  table.Add("SILENT").OnCommand = [](TCommand&) {};
  // Sets a code but no text, so the text must come from elsewhere: the expected line is "331
  // Temporary Error".
  table.Add("CODE").OnCommand = [](TCommand& c) { c.Reply.SetCode("331"); };
  TCommandHandler& normal = table.Add("NORMAL");
  normal.NormalReply.SetCodeAndText(226, "Done.");
  // Sends back the three views a routine has of its line. For "echo  a b" the parameter text is "
  // a b", and the pieces come out as a@2 and b@4: positions count within the parameter text, not
  // within the whole line.
  table.Add("ECHO").OnCommand = [](TCommand& c) {
    std::string params;
    for (std::size_t i = 0; i < c.ParamList.size(); ++i) {
      params += (i > 0 ? "|" : "") + c.ParamList[i] + "@" + std::to_string(c.ParamPositions[i]);
    }
    c.Reply.SetCodeAndText(250, "[" + c.Line + "][" + c.ParamText + "][" + params + "]");
  };
  TCommandHandler& raw = table.Add("RAW");
  raw.CmdDelimiter = '\0';
  // Changes the text alone, so the code of the normal reply stays: "RAWabc d" is answered with
  // "200 [abc d]".
  raw.OnCommand = [](TCommand& c) { c.Reply.SetText("[" + c.ParamText + "]"); };

  TCommandHandler& fail550 = table.Add("FAIL550");
  // The text is a decoy. The exception's message takes its place and just the code 550 is used.
  fail550.ExceptionReply.SetCodeAndText(550, "never sent");
  fail550.OnCommand = [](TCommand& c) { throw EngineError(c.ParamText); };
  TCommandHandler& lines = table.Add("FAILLINES");
  lines.ExceptionReply.SetCode("451");
  // The line break inside the message turns the reply into a multi-line one, "451-first" followed
  // by "451 second".
  lines.OnCommand = [](TCommand&) { throw EngineError("first\r\nsecond"); };
  // This handler sets no exception code of its own, so the server-wide one answers, 500 by
  // default. The last test in the file empties that one as well.
  table.Add("FAILDEF").OnCommand = [](TCommand& c) { throw EngineError(c.ParamText); };
  table.Add("FAILSET").OnCommand = [](TCommand& c) {
    // The reply prepared before the throw is dropped: the client gets "500 Broken" and no trace of
    // the 250.
    c.Reply.SetCodeAndText(250, "Half done.");
    throw EngineError("Broken");
  };

  table.Add("TWICE").OnCommand = [](TCommand& c) {
    c.Reply.SetCodeAndText(150, "Opening.");
    c.SendReplyNow();
    c.Reply.SetCodeAndText(226, "Done.");
    c.SendReplyNow();
  };
  table.Add("EARLY").OnCommand = [](TCommand& c) {
    c.Reply.SetCodeAndText(150, "Opening.");
    c.SendReplyNow();
    c.Reply.SetCodeAndText(226, "Not sent: the reply went out already.");
  };

  // The lines follow the reply dot-stuffed: ".b" travels as "..b", the empty string as a bare line
  // end, and a single dot closes the list.
  table.Add("EXTRA").OnCommand = [](TCommand& c) { c.ExtraLines = {"a", ".b", ""}; };
  // Asks for the closing dot line although there are no extra lines; without the flag, as with
  // SILENT, nothing follows the reply.
  table.Add("EMPTYEXTRA").OnCommand = [](TCommand& c) { c.SendEmptyExtra = true; };
  table.Add("RESPONSE").Response = {"x", ".y"};
  TCommandHandler& both = table.Add("BOTH");
  both.Response = {"response"};
  // Lines set by the routine replace the handler's fixed Response instead of joining it, so
  // "response" must not reach the client.
  both.OnCommand = [](TCommand& c) { c.ExtraLines = {"extra"}; };

  // Two handlers share one word and the one added first answers, so the order of registration
  // matters.
  TCommandHandler& first = table.Add("DUP");
  first.NormalReply.SetCodeAndText(200, "first");
  table.Add("DUP").NormalReply.SetCodeAndText(200, "second");
  table.Add("OFF").Enabled = false;
  // Gives "CWDX" and "cwd\tx" a registered near miss, so their refusal shows that a matching
  // prefix is not enough.
  table.Add("CWD");

  // Ending the session.
  TCommandHandler& bye = table.Add("BYE");
  bye.Disconnect = true;
  bye.NormalReply.SetCodeAndText(221, "Bye.");
  // Ends the session from within the routine, for this one command, where BYE does it through a
  // setting of the handler.
  table.Add("LEAVE").OnCommand = [](TCommand& c) { c.DisconnectAfter = true; };
  table.Add("EARLYFAIL").OnCommand = [](TCommand& c) {
    c.Reply.SetCodeAndText(150, "Opening.");
    c.SendReplyNow();
    throw EngineError("after the reply");
  };
  // Not an EngineError, so the message is not turned into a reply; the session closes with nothing
  // sent.
  table.Add("CRASH").OnCommand = [](TCommand&) { throw std::runtime_error("not ours"); };
}

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    // The hooks are set before SetActive(true), so no session can start without them. They run on
    // session threads, which is why Journal locks.
    server_.OnConnect = [this](TContext&) { journal_.Add("connect"); };
    server_.OnDisconnect = [this](TContext&) { journal_.Add("disconnect"); };
    server_.OnBeforeCommandHandler = [this](TCmdTCPServer&, std::string& line, TContext&) {
      journal_.Add("before:" + line);
      // The line is passed by reference, so the hook can rewrite it before a handler is looked up:
      // "ALIAS NORMAL" loses its first six characters and runs NORMAL. The journal entry is made
      // first and keeps the line as received.
      if (line.rfind("ALIAS ", 0) == 0) line = line.substr(6);
    };
    server_.OnAfterCommandHandler = [this](TCmdTCPServer&, TContext&) { journal_.Add("after"); };
    server_.SetActive(true);
  }

  LoopbackClient Connect() {
    LoopbackClient client = LoopbackClient::Connect(server_.BoundPort());
    // Takes the greeting off the stream, so the next read starts at the first reply. EXPECT rather
    // than ASSERT, because ASSERT needs a function returning void.
    EXPECT_EQ(client.ReadLine(), kTestGreeting);
    return client;
  }

  // Must stay declared before server_. Members are destroyed in reverse order, so the server stops
  // its sessions while the journal their disconnect hooks write to still exists.
  Journal journal_;
  TestServer server_{RegisterTestHandlers};
};

struct DispatchCase {
  std::string line;
  std::string reply;  // Every byte the line brings, extra lines included.
};

void PrintTo(const DispatchCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.line);
}

// DispatchTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class DispatchReplyTest : public DispatchTest,
                          public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchReplyTest, AnswersExactlyAndGoesOn) {
  const DispatchCase& c = GetParam();
  LoopbackClient client = Connect();
  client.Send(c.line + "\r\n");
  // Reads as many bytes as expected and no more. Surplus output stays in the stream and makes the
  // PLAIN check below fail.
  EXPECT_EQ(client.ReadExactly(c.reply.size()), c.reply);
  // Nothing else was written, and the session serves the next line.
  client.Send("PLAIN\r\n");
  EXPECT_EQ(client.ReadLine(), kOk);
}

// The echo in the 500 answers has its first word upper-cased, as "cwd\tx" shows, whereas the Line
// a routine sees keeps the case typed, as "echo  a b" shows.
const DispatchCase kDispatchCases[] = {
    {"PLAIN", kOk},
    {"plain", kOk},
    {"SILENT", kOk},
    // An empty text is filled from the class texts.
    {"CODE", "331 Temporary Error\r\n"},
    {"NORMAL", "226 Done.\r\n"},
    {"echo  a b", "250 [echo  a b][ a b][a@2|b@4]\r\n"},
    {"ECHO", "250 [ECHO][][]\r\n"},
    {"RAWabc d", "200 [abc d]\r\n"},
    // Exceptions: the handler's code, else the server's; always the message.
    {"FAIL550 No such file.", "550 No such file.\r\n"},
    {"FAILLINES", "451-first\r\n451 second\r\n"},
    {"FAILDEF Broken pipe", "500 Broken pipe\r\n"},
    {"FAILSET", "500 Broken\r\n"},
    // An early reply is not sent again.
    {"TWICE", "150 Opening.\r\n226 Done.\r\n"},
    {"EARLY", "150 Opening.\r\n"},
    {"EXTRA", "200 Ok\r\na\r\n..b\r\n\r\n.\r\n"},
    {"EMPTYEXTRA", "200 Ok\r\n.\r\n"},
    {"RESPONSE", "200 Ok\r\nx\r\n..y\r\n.\r\n"},
    {"BOTH", "200 Ok\r\nextra\r\n.\r\n"},
    {"DUP", "200 first\r\n"},
    {"OFF", "500 'OFF': command not understood.\r\n"},
    {"CWDX", "500 'CWDX': command not understood.\r\n"},
    {"cwd\tx", "500 'CWD\tx': command not understood.\r\n"},
    {"ALIAS NORMAL", "226 Done.\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Lines, DispatchReplyTest, ::testing::ValuesIn(kDispatchCases));

struct EndCase {
  std::string line;
  std::string reply;  // What arrives before the close.
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.line;
}

class DispatchEndTest : public DispatchTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DispatchEndTest, ClosesAfterWhatWasSent) {
  const EndCase& c = GetParam();
  LoopbackClient client = Connect();
  client.Send(c.line + "\r\n");
  EXPECT_EQ(client.ReadUntilClosed(), c.reply);
  // The client may see the close before the disconnect hook has made its entry. Stopping the
  // server first lets the session finish, so the counts are final, and also shows that stopping
  // adds no second "disconnect".
  server_.SetActive(false);
  EXPECT_EQ(journal_.Count("connect"), 1u);
  EXPECT_EQ(journal_.Count("disconnect"), 1u);
}

const EndCase kEndCases[] = {
    {"BYE", "221 Bye.\r\n"},
    {"LEAVE", kOk},
    // Raised after the reply: no second reply.
    {"EARLYFAIL", "150 Opening.\r\n"},
    // Not the engine's error: no reply at all.
    {"CRASH", ""},
};

INSTANTIATE_TEST_SUITE_P(Lines, DispatchEndTest, ::testing::ValuesIn(kEndCases));

TEST_F(DispatchTest, HooksSurroundEveryLineAlsoWhenTheHandlerRaised) {
  LoopbackClient client = Connect();
  client.Send("FAIL550 x\r\n");
  EXPECT_EQ(client.ReadLine(), "550 x\r\n");
  client.Send("zzz\r\n");
  EXPECT_EQ(client.ReadLine(), "500 'zzz': command not understood.\r\n");
  client.Send("ALIAS ECHO y\r\n");
  EXPECT_EQ(client.ReadLine(), "250 [ECHO y][y][y@1]\r\n");
  client.Send("PLAIN\r\n");
  EXPECT_EQ(client.ReadLine(), kOk);
  // The last line's after hook may still be running; everything before it has run.
  std::vector<std::string> entries = journal_.Entries();
  // Guards the resize below, which would pad a shorter list with empty strings. Eight is one
  // connect, a before and after pair for three lines, and the before of PLAIN; its after would be
  // the ninth.
  ASSERT_GE(entries.size(), 8u);
  entries.resize(8);
  EXPECT_EQ(entries,
            (std::vector<std::string>{"connect", "before:FAIL550 x", "after", "before:zzz", "after",
                                      "before:ALIAS ECHO y", "after", "before:PLAIN"}));
}

TEST(DispatchWithoutExceptionReplyTest, AnExceptionWithNoCodeToAnswerEndsTheSession) {
  TestServer server(RegisterTestHandlers);
  // With the server's code emptied and none set on FAILDEF, the exception has no code to be
  // answered with: the client sees the close instead of "500 x".
  server.ExceptionReply.SetCode("");
  server.SetActive(true);
  LoopbackClient client = LoopbackClient::Connect(server.BoundPort());
  EXPECT_EQ(client.ReadLine(), kTestGreeting);
  client.Send("FAILDEF x\r\n");
  EXPECT_EQ(client.ReadUntilClosed(), "");
}

}  // namespace
}  // namespace qftp::test
