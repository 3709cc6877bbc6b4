/*
 * Offers a received line to the enabled handlers in table order and runs the first one that
 * matches. The match yields the parameter text, which goes with the line into a command object
 * that lives for this line alone. The handler's routine fills that object, then the reply, any
 * block of further lines and the optional close follow in that order. Handlers are not changed
 * while a line runs, so per-line results belong in the command object. A routine may send its
 * reply early, and a pending flag stops a second one.
 */
#include "control/command_handler.h"

#include "control/errors.h"
#include "text/ascii.h"

namespace qftp {

TCommandHandler::TCommandHandler(TCommandHandlers& collection, int id)
    : Name("TCommandHandler" + std::to_string(id)), collection_(collection) {
  NormalReply.SetCode("200");
}

std::optional<std::string> TCommandHandler::Match(const std::string& line) const {
  if (EqualsIgnoreCase(line, Command)) return std::string();
  // With Command "RETR" and a blank as delimiter, "RETR a.txt" has n = 4 and yields "a.txt", while
  // "RETRX" is no match. Just one delimiter is cut, so further blanks stay in the parameter text.
  if (CmdDelimiter != '\0') {
    const std::size_t n = Command.size();
    if (line.size() > n && line[n] == CmdDelimiter &&
        EqualsIgnoreCase(std::string_view(line).substr(0, n), Command)) {
      return line.substr(n + 1);
    }
    return std::nullopt;
  }
  // Here the word is a mere prefix: with Command "AB", the line "ABC" matches and yields "C".
  if (StartsWithIgnoreCase(line, Command)) return line.substr(Command.size());
  return std::nullopt;
}

bool TCommandHandler::TryHandle(const std::string& line, TContext& context) const {
  std::optional<std::string> params = Match(line);
  if (!params) return false;
  Execute(line, context, std::move(*params));
  return true;
}

void TCommandHandler::Execute(const std::string& line, TContext& context,
                              std::string param_text) const {
  TCommand command(*this, context, line, std::move(param_text));
  if (ParseParams) {
    SplitParams(command.ParamText, ParamDelimiter, command.ParamList, command.ParamPositions);
  }
  command.ReplyPending = true;
  // Preset before the routine runs, so the routine can inspect or replace it; the same test
  // afterwards restores it if the routine emptied the code.
  if (command.Reply.Code().empty() && !NormalReply.Code().empty()) {
    command.Reply.CopyFrom(NormalReply);
  }

  try {
    if (OnCommand) OnCommand(command);
    if (command.Reply.Code().empty() && !NormalReply.Code().empty()) {
      command.Reply.CopyFrom(NormalReply);
    }
    command.Reply.FillText();
  } catch (const EngineError& error) {
    command.Reply.Reset();
    // Once a reply is out, a second one would put the client out of step, so the error goes to the
    // caller.
    if (!command.ReplyPending) throw;
    if (!ExceptionReply.Code().empty()) {
      command.Reply.CopyFrom(ExceptionReply);
    } else {
      command.Reply.CopyFrom(collection_.ExceptionReply());
    }
    if (command.Reply.Code().empty()) throw;
    // A refusal replaces just the code: EngineRefusal(550, text) answers 550 with its own text,
    // whatever code the exception reply had.
    if (const auto* refusal = dynamic_cast<const EngineRefusal*>(&error)) {
      command.Reply.SetNumericCode(refusal->Code());
    }
    command.Reply.SetText(error.what());
    command.SendReplyNow();
  }

  if (command.ReplyPending) command.SendReplyNow();
  // Lines from the routine take the place of the fixed Response. SendEmptyExtra with no lines
  // still sends the closing "." line.
  if (!command.ExtraLines.empty() || command.SendEmptyExtra) {
    context.WriteLines(DotStuffed(command.ExtraLines));
  } else if (!Response.empty()) {
    context.WriteLines(DotStuffed(Response));
  }
  if (command.DisconnectAfter) context.Connection().Close();
}

TCommandHandlers::TCommandHandlers(const TReplyFTP& exception_reply, const TReplies& reply_texts)
    : exception_reply_(exception_reply), reply_texts_(reply_texts) {}

TCommandHandler& TCommandHandlers::Add() {
  // The id is the count before the append, so the first handler is "TCommandHandler0". Handlers
  // are held by pointer, so references returned earlier stay valid when the vector grows.
  handlers_.push_back(std::make_unique<TCommandHandler>(*this, static_cast<int>(handlers_.size())));
  return *handlers_.back();
}

TCommandHandler& TCommandHandlers::Add(const std::string& command) {
  TCommandHandler& handler = Add();
  handler.Command = command;
  return handler;
}

const TCommandHandler* TCommandHandlers::Find(const std::string& word) const {
  for (const auto& handler : handlers_) {
    if (EqualsIgnoreCase(handler->Command, word)) return handler.get();
  }
  return nullptr;
}

bool TCommandHandlers::HandleCommand(std::string& line, TContext& context) const {
  if (BeforeCommand) BeforeCommand(line, context);
  bool handled = false;
  try {
    for (const auto& handler : handlers_) {
      if (handler->Enabled && handler->TryHandle(line, context)) {
        handled = true;
        break;
      }
    }
  } catch (...) {
    if (AfterCommand) AfterCommand(context);
    throw;
  }
  if (AfterCommand) AfterCommand(context);
  return handled;
}

TCommand::TCommand(const TCommandHandler& handler, TContext& session, std::string line,
                   std::string param_text)
    : DisconnectAfter(handler.Disconnect),
      Line(std::move(line)),
      Reply(&handler.Collection().ReplyTexts()),
      ParamText(std::move(param_text)),
      handler_(handler),
      session_(session) {}

void TCommand::SendReplyNow() {
  // Cleared before the write, so that an EngineError raised from here on is rethrown by Execute
  // instead of answered again.
  ReplyPending = false;
  Reply.FillText();
  session_.WriteReply(Reply);
}

void SplitParams(const std::string& text, char delimiter, std::vector<std::string>& params,
                 std::vector<std::size_t>& positions) {
  params.clear();
  positions.clear();
  // "a  b" with two blanks gives "a" at 1 and "b" at 4; the empty piece between them is dropped.
  if (delimiter == ' ') {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) {
        params.push_back(text.substr(start, end - start));
        positions.push_back(start + 1);
      }
      start = end + 1;
    }
    return;
  }
  const std::string_view trimmed = Trim(text);
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    std::size_t end = trimmed.find(delimiter, start);
    if (end == std::string_view::npos) end = trimmed.size();
    const std::string_view piece = Trim(trimmed.substr(start, end - start));
    if (!piece.empty()) {
      params.emplace_back(piece);
      // Measured from the start of the untrimmed text: " a , b" cut at ',' gives positions 2 and
      // 6. This needs Trim to return a view into the same buffer.
      positions.push_back(static_cast<std::size_t>(piece.data() - text.data()) + 1);
    }
    start = end + 1;
  }
}

std::vector<std::string> DotStuffed(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size() + 1);
  for (const std::string& line : lines) {
    // A lone "." ends the block, so a line "." goes out as "..".
    out.push_back(!line.empty() && line[0] == '.' ? "." + line : line);
  }
  out.emplace_back(".");
  return out;
}

}  // namespace qftp
