/*
 * Answers the commands that prepare a later transfer. Parsed values go into the session's Transfer
 * record, which keeps the deflate level, the restart offset and the allocation size; TYPE, STRU
 * and MODE only produce a reply. RETR and STOR take the restart offset and reset it, while STOR
 * reads the allocation size when it starts a new file. For TYPE, STRU and MODE, an argument that
 * is not exactly one character leaves the reply as it was.
 */
#include "commands/transfer_parameters.h"

#include <algorithm>
#include <optional>

#include "control/ftp_server.h"
#include "control/reply_helpers.h"
#include "text/ascii.h"
#include "text/decimal.h"
#include "text/replace.h"

namespace qftp {

namespace {

// TYPE and STRU: a one-character argument is echoed upper-cased. Every
// transfer moves the file's bytes unchanged, so nothing is kept. Anything
// longer keeps the preset "Ok".
void ConfirmOneLetter(TCommand& command, const char* what) {
  if (!TFTPServer::RequireLogin(command)) return;
  if (command.ParamText.size() != 1) return;
  const char letter = AsciiUpper(command.ParamText[0]);
  command.Reply.SetCodeAndText(200, std::string(what) + " set to " + letter + ".");
}

// Only the level comes from the session. Engine and method are fixed text, because OPTS checks
// those options without storing them.
void ReportDeflateSettings(TCommand& command, const TFTPServerContext& session) {
  command.Reply.SetNumericCode(200);
  command.Reply.Text() = {
      "MODE Z ENGINE set to ZLIB.",
      "MODE Z LEVEL set to " + std::to_string(session.Transfer.DeflateLevel) + ".",
      "MODE Z METHOD set to 8."};
}

}  // namespace

void CommandTYPE(TCommand& command) {
  ConfirmOneLetter(command, "Type");
}

void CommandSTRU(TCommand& command) {
  ConfirmOneLetter(command, "Structure");
}

void CommandMODE(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  if (command.ParamText.size() != 1) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const char mode = AsciiUpper(command.ParamText[0]);
  if (mode != 'S' && !(mode == 'Z' && session.Server().HasCompressor)) {
    command.Reply.SetCodeAndText(504, "Unimplemented mode.");
    return;
  }
  command.Reply.SetCodeAndText(200, std::string("Mode set to ") + mode + ".");
}

void OptsCommandMODEZ(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const std::string_view options = Trim(command.ParamText);
  if (options.empty()) {
    session.Transfer.DeflateLevel = TFTPServerContext::TTransferParameters::kDefaultDeflateLevel;
    ReportDeflateSettings(command, session);
    return;
  }
  std::vector<std::string> words;
  // Runs of blanks give no empty words: a word is kept only if it has length. After the last word,
  // start passes the end and stops the loop.
  for (std::size_t start = 0; start < options.size();) {
    const std::size_t blank = options.find(' ', start);
    const std::size_t end = blank == std::string_view::npos ? options.size() : blank;
    if (end > start) words.emplace_back(options.substr(start, end - start));
    start = end + 1;
  }
  bool accepted = false;
  bool level_set = false;
  bool invalid = words.size() == 1;  // an option word without its value
  // Words are read as option and value pairs. With three or more words a last one without a
  // partner is ignored: "LEVEL 3 EXTRA" sets level 3.
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
    const std::string& option = words[i];
    const std::string& value = words[i + 1];
    if (EqualsIgnoreCase(option, "ENGINE")) {
      accepted = true;
    } else if (EqualsIgnoreCase(option, "LEVEL")) {
      const std::optional<std::int64_t> level = ParseDecimalInteger(value);
      // A level outside 0 to 7 is skipped, not refused at once. "LEVEL 9" alone ends in 501, but
      // "LEVEL 9 METHOD 8" is accepted through METHOD and falls back to the default level.
      if (level && *level >= 0 && *level <= 7) {
        session.Transfer.DeflateLevel = static_cast<std::int32_t>(*level);
        accepted = level_set = true;
      }
    } else if (EqualsIgnoreCase(option, "METHOD") || EqualsIgnoreCase(option, "BLOCKSIZE")) {
      if (ParseDecimalInteger(value)) accepted = true;
    } else if (EqualsIgnoreCase(option, "EXTRA")) {
      if (EqualsIgnoreCase(value, "ON") || EqualsIgnoreCase(value, "OFF")) accepted = true;
    } else if (words.size() == 2) {
      // An unknown option is an error only as the sole pair; beside a valid pair it is passed
      // over.
      invalid = true;
    }
  }
  // A refusal leaves the session's level unchanged, since storing a level also sets accepted, and
  // invalid arises only from a lone word or a lone unknown pair.
  if (invalid || !accepted) {
    // The received line without its first word ("MODE"): "Z LEVEL 9".
    std::string shown = command.Line;
    const std::size_t blank = shown.find(' ');
    shown = blank == std::string::npos ? std::string() : shown.substr(blank + 1);
    shown.erase(0, std::min(shown.find_first_not_of(' '), shown.size()));
    command.Reply.SetCodeAndText(501, "Invalid " + shown + " options");
    return;
  }
  // An accepted command without a usable level resets to the default instead of keeping the level
  // of an earlier OPTS.
  if (!level_set)
    session.Transfer.DeflateLevel = TFTPServerContext::TTransferParameters::kDefaultDeflateLevel;
  ReportDeflateSettings(command, session);
}

void CommandREST(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  // 64-bit: resuming files beyond 2 GiB is ordinary. Anything but plain
  // digits is refused rather than read as 0, which would silently send or
  // overwrite from the start.
  const std::optional<std::int64_t> offset = ParseOffset(Trim(command.ParamText));
  // Stored before the check, so a bad argument also cancels an earlier offset: after "REST 100"
  // and "REST abc" the next transfer starts at 0.
  TFTPServer::SessionOf(command).Transfer.RestartPosition = offset.value_or(0);
  if (!offset) {
    command.Reply.SetCodeAndText(501, "Syntax error in parameters or arguments.");
    return;
  }
  command.Reply.SetCodeAndText(350, "Requested file action pending further information.");
}

void CommandALLO(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  // <size> [<SP> R <SP> <record size>]; the record size is not used.
  const std::string_view text = Trim(command.ParamText);
  const std::size_t blank = text.find(' ');
  std::optional<std::int64_t> size = ParseOffset(text.substr(0, blank));
  if (size && blank != std::string_view::npos) {
    const std::string_view rest = text.substr(blank + 1);
    // For "1000 R 512" rest is "R 512" and the record size "512" must parse too. The length test
    // comes first because it protects the two index accesses.
    const bool record_form = rest.size() > 2 && AsciiUpper(rest[0]) == 'R' && rest[1] == ' ' &&
                             ParseOffset(rest.substr(2));
    if (!record_form) size.reset();
  }
  if (!size) {
    command.Reply.SetCodeAndText(504, "Command not implemented for that parameter.");
    return;
  }
  // Reached only with a valid size; a refused ALLO keeps the previous one.
  TFTPServer::SessionOf(command).Transfer.AllocatedSize = *size;
  ReplyCommandOk(command, 200);
}

}  // namespace qftp
