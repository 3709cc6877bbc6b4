// Registered command words, the table that matches a line to one of them, and
// the per-line command object a handler routine works on.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/context.h"
#include "control/reply.h"

namespace qftp {

class TCommand;
class TCommandHandlers;
class TFTPServer;
class TFTPServerContext;

using TCommandEvent = std::function<void(TCommand&)>;

// One command word with its replies, help text and routine. Configured while
// the server is inactive; read-only (shared by all sessions) afterwards.
class TCommandHandler {
 public:
  TCommandHandler(TCommandHandlers& collection, int id);

  // Character that must follow the word when parameters follow; '\0' means
  // the parameters may follow the word directly.
  char CmdDelimiter = ' ';
  std::string Command;
  std::vector<std::string> Description;
  // Close the connection after this command has been answered.
  bool Disconnect = false;
  bool Enabled = true;
  TReplyFTP ExceptionReply;
  std::string Name;
  TReplyFTP NormalReply;
  char ParamDelimiter = ' ';
  bool ParseParams = true;
  // Fixed lines sent (dot-stuffed) after the reply.
  std::vector<std::string> Response;
  int Tag = 0;
  std::string HelpSuperScript;
  bool HelpVisible = true;
  // Whether the server's settings (its events, attachments and TLS) let it
  // serve this word; none: always. The routine and HELP both follow it.
  std::function<bool(const TFTPServer&)> Served;
  // What HELP <word> gives while the word is not served; empty: HELP leaves
  // the word out instead of starring it.
  std::string UnservedHelp;
  // Appends the FEAT line(s) this word announces to this session; none:
  // nothing.
  std::function<void(const TFTPServer&, const TFTPServerContext&, std::vector<std::string>&)>
      Features;
  // The routine; none: the preset NormalReply is sent unchanged.
  TCommandEvent OnCommand;

  // The parameter text when this handler takes `line` (letter case ignored),
  // nullopt otherwise.
  std::optional<std::string> Match(const std::string& line) const;

  // Matches `line` and, on a match, runs Execute. Session thread.
  bool TryHandle(const std::string& line, TContext& context) const;

  // Runs the routine for one line and writes its reply, extra lines and
  // optional close. EngineError from the routine becomes the exception reply;
  // other exceptions (and EngineError after the reply was sent) propagate and
  // end the session.
  void Execute(const std::string& line, TContext& context, std::string param_text) const;

  TCommandHandlers& Collection() const { return collection_; }

 private:
  TCommandHandlers& collection_;
};

// The ordered table of handlers. Matching walks it in registration order and
// the first handler that takes a line wins.
class TCommandHandlers {
 public:
  // `exception_reply` (the server-wide fall-back) and `reply_texts` are not
  // owned and must outlive the table.
  TCommandHandlers(const TReplyFTP& exception_reply, const TReplies& reply_texts);
  TCommandHandlers(const TCommandHandlers&) = delete;
  TCommandHandlers& operator=(const TCommandHandlers&) = delete;

  // Appends a handler with the defaults (normal reply 200, no text).
  TCommandHandler& Add();
  // Shorthand: Add() with Command set.
  TCommandHandler& Add(const std::string& command);

  std::size_t Count() const { return handlers_.size(); }
  TCommandHandler& operator[](std::size_t i) { return *handlers_[i]; }
  const TCommandHandler& operator[](std::size_t i) const { return *handlers_[i]; }
  // The first handler whose word equals `word` ignoring case; null if none.
  const TCommandHandler* Find(const std::string& word) const;

  // Runs the before hook, offers the line to each enabled handler in order,
  // then the after hook (also when a handler threw). Returns whether a
  // handler took the line; `line` is what the before hook left.
  bool HandleCommand(std::string& line, TContext& context) const;

  const TReplyFTP& ExceptionReply() const { return exception_reply_; }
  const TReplies& ReplyTexts() const { return reply_texts_; }

  std::function<void(std::string& line, TContext& context)> BeforeCommand;
  std::function<void(TContext& context)> AfterCommand;

 private:
  const TReplyFTP& exception_reply_;
  const TReplies& reply_texts_;
  std::vector<std::unique_ptr<TCommandHandler>> handlers_;
};

// One line being handled: created for a matched line, destroyed after it.
class TCommand {
 public:
  TCommand(const TCommandHandler& handler, TContext& session, std::string line,
           std::string param_text);

  const TCommandHandler& Handler() const { return handler_; }
  TContext& Session() const { return session_; }

  bool DisconnectAfter = false;
  // The split parameters and each one's 1-based position in ParamText.
  std::vector<std::string> ParamList;
  std::vector<std::size_t> ParamPositions;
  bool ReplyPending = false;
  std::string Line;
  TReplyFTP Reply;
  std::vector<std::string> ExtraLines;
  std::string ParamText;
  bool SendEmptyExtra = false;

  // Sends the reply at once (e.g. a preliminary 150); the dispatcher will not
  // send it again.
  void SendReplyNow();

 private:
  const TCommandHandler& handler_;
  TContext& session_;
};

// Splits a parameter text: at every blank, dropping empty pieces, untrimmed;
// with another delimiter: trim, cut, keep trimmed non-empty pieces.
void SplitParams(const std::string& text, char delimiter, std::vector<std::string>& params,
                 std::vector<std::size_t>& positions);

// `lines` dot-stuffed (a leading "." doubled) and closed by a "." line.
std::vector<std::string> DotStuffed(const std::vector<std::string>& lines);

}  // namespace qftp
