#include "commands/file_facts_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "control/command_service.h"
#include "control/ftp_server.h"
#include "control/reply_helpers.h"

namespace qftp {

namespace {

// Nobody could size or date the path: no such file (or a folder).
constexpr const char* kFileNotFound = "File not found.";

}  // namespace

void CommandSIZE(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  if (!CommandServed(server, command.Handler().Command)) {
    ReplyUnknown(command);
    return;
  }
  // -1 stays when nobody can size the path.
  std::int64_t size = -1;
  const std::string path = server.ResolvePath(session, command.ParamText);
  if (server.OnGetFileSize) server.OnGetFileSize(session, path, size);
  if (size < 0) {
    command.Reply.SetCodeAndText(550, kFileNotFound);
    return;
  }
  command.Reply.SetCodeAndText(213, std::to_string(size));
}

namespace {

enum class LoginTest { kFirst, kAfterService };
enum class Unserved { kUnknown, kNotImplemented };

// Some of these commands test the login before asking whether they are
// served, some only after; clients see the difference, so it is kept.
void Answer(TCommand& command, bool served, LoginTest login, Unserved unserved) {
  if (login == LoginTest::kFirst && !TFTPServer::RequireLogin(command)) return;
  if (!served) {
    if (unserved == Unserved::kUnknown) {
      ReplyUnknown(command);
    } else {
      ReplyNotImplemented(command);
    }
    return;
  }
  if (login == LoginTest::kAfterService && !TFTPServer::RequireLogin(command)) return;
  ReplyNotImplemented(command);
}

bool Served(TCommand& command) {
  return CommandServed(TFTPServer::SessionOf(command).Server(), command.Handler().Command);
}

// "MDTM YYYYMMDDHHMMSS path" asks to set the time, not to read it.
bool SetsTime(const TCommand& command) {
  if (command.ParamList.size() < 2) return false;
  const std::string& stamp = command.ParamList.front();
  return stamp.size() == 14 &&
         std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// YYYYMMDDHHMMSS in UTC; nullopt outside the years 0000 to 9999.
std::optional<std::string> FactTimeOf(std::int64_t unix_seconds) {
  constexpr std::int64_t kFirst = -62167219200;  // 0000-01-01 00:00:00
  constexpr std::int64_t kLast = 253402300799;   // 9999-12-31 23:59:59
  if (unix_seconds < kFirst || unix_seconds > kLast) return std::nullopt;
  using namespace std::chrono;
  const sys_seconds at{seconds{unix_seconds}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace

void CommandMDTM(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  if (!CommandServed(server, command.Handler().Command)) {
    ReplyUnknown(command);
    return;
  }
  if (!TFTPServer::RequireLogin(command)) return;
  // Only the owner can date a file; a file-system component alone cannot here.
  if (SetsTime(command) || !server.OnGetFileDate) {
    ReplyNotImplemented(command);
    return;
  }
  std::optional<std::int64_t> unix_seconds;
  server.OnGetFileDate(session, server.ResolvePath(session, command.ParamText), unix_seconds);
  if (!unix_seconds) {
    command.Reply.SetCodeAndText(550, kFileNotFound);
    return;
  }
  // A date beyond four digits of year has no form to answer in.
  const std::optional<std::string> text = FactTimeOf(*unix_seconds);
  if (!text) {
    ReplyLocalError(command, 550);
    return;
  }
  command.Reply.SetCodeAndText(213, *text);
}

void CommandMFMT(TCommand& command) {
  Answer(command, Served(command), LoginTest::kFirst, Unserved::kUnknown);
}

void CommandMFCT(TCommand& command) {
  // HELP lists MFCT whatever is assigned, so it has no rule of its own among
  // the served commands: it needs the creation-time event.
  const bool served = bool(TFTPServer::SessionOf(command).Server().OnSetCreationTime);
  Answer(command, served, LoginTest::kFirst, Unserved::kUnknown);
}

void CommandMFF(TCommand& command) {
  Answer(command, Served(command), LoginTest::kAfterService, Unserved::kUnknown);
}

void CommandMD5(TCommand& command) {
  Answer(command, Served(command), LoginTest::kFirst, Unserved::kUnknown);
}

void CommandXCRC(TCommand& command) {
  Answer(command, Served(command), LoginTest::kAfterService, Unserved::kNotImplemented);
}

void CommandXMD5(TCommand& command) {
  Answer(command, Served(command), LoginTest::kAfterService, Unserved::kUnknown);
}

}  // namespace qftp
