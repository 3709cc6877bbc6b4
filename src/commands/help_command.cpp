/*
 * Answers HELP and SITE HELP. HELP without an argument lists the visible commands, and with a word
 * it gives that word's own help. Both lists are laid out by FormatHelpColumns, so a change to the
 * layout shows in both replies.
 */
#include "commands/help_command.h"

#include <algorithm>
#include <functional>

#include "control/command_service.h"
#include "control/ftp_server.h"
#include "text/ascii.h"

namespace qftp {

namespace {

std::string Cell(const std::string& name) {
  std::string cell = name;
  // Pads to ten characters; a longer name is kept whole, not cut.
  if (cell.size() < 10) cell.append(10 - cell.size(), ' ');
  return cell;
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  // Names that differ only in case count as equal, and the stable sort in CommandHELP then keeps
  // their registration order.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return AsciiUpper(x) < AsciiUpper(y); });
}

}  // namespace

std::string FormatHelpColumns(const std::vector<std::string>& names) {
  const std::size_t n = names.size();
  if (n == 0) return std::string();
  std::string text;
  // Fewer than six names would make zero rows below, so they get a single line here.
  if (n < 6) {
    text = "    ";
    for (const std::string& name : names) text += Cell(name);
    return text + "\r";
  }
  const std::size_t rows = n / 6;
  const std::size_t leftover = n % 6;
  for (std::size_t i = 0; i < rows; ++i) {
    text += "    ";
    // Names run down the columns, not across. With 14 names there are 2 rows and 2 left over: the
    // first row holds indexes 0, 2, 4, 6, 8, 10 and 12, the last being a leftover in a seventh
    // cell.
    for (std::size_t column = 0; column < 6; ++column) text += Cell(names[i + column * rows]);
    if (i < leftover) text += Cell(names[6 * rows + i]);
    text += "\r";
  }
  // When more names are left over than there are rows, the rest would be
  // lost; they go on one more line of their own.
  if (leftover > rows) {
    text += "    ";
    // With 11 names there is 1 row and 5 left over: index 6 went into the seventh cell, and 7 to
    // 10 go here.
    for (std::size_t i = rows; i < leftover; ++i) text += Cell(names[6 * rows + i]);
    text += "\r";
  }
  return text;
}

void CommandHELP(TCommand& command) {
  const TFTPServer& server = TFTPServer::SessionOf(command).Server();
  if (command.ParamList.empty()) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < server.CommandHandlers.Count(); ++i) {
      const TCommandHandler& handler = server.CommandHandlers[i];
      // An unserved command without UnservedHelp is left out of the list, and the lookup by word
      // below answers 502 for it, so the two agree.
      if (!handler.HelpVisible) continue;
      if (CommandServed(server, handler)) {
        names.push_back(handler.Command + handler.HelpSuperScript);
      } else if (!handler.UnservedHelp.empty()) {
        names.push_back(handler.Command + "*");
      }
    }
    std::stable_sort(names.begin(), names.end(), LessIgnoringCase);
    std::string text =
        "The following commands are recognized (* => unimplemented, + => extension).\r\n";
    text += FormatHelpColumns(names);
    text += server.EndOfHelpLine.empty() ? std::string("\r\n") : server.EndOfHelpLine;
    command.Reply.SetCodeAndText(214, text);
    return;
  }
  const std::string& word = command.ParamList.front();
  const TCommandHandler* handler = server.CommandHandlers.Find(word);
  const bool served = handler != nullptr && CommandServed(server, *handler);
  if (handler == nullptr || !handler->HelpVisible || (!served && handler->UnservedHelp.empty())) {
    command.Reply.SetCodeAndText(502, "Unknown command " + UpperCase(word) + ".");
    return;
  }
  if (!served) {
    command.Reply.SetCodeAndText(214, handler->UnservedHelp);
    return;
  }
  command.Reply.SetCodeAndText(214, "");
  command.Reply.Text() = handler->Description;
}

void SiteCommandHELP(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  const TFTPServer& server = TFTPServer::SessionOf(command).Server();
  // Filled in alphabetical order, because nothing sorts this list; a new name belongs at its
  // place. ZONE is unconditional, so the list is never empty.
  std::vector<std::string> names;
  if (server.OnSetATTRIB) names.emplace_back("ATTRIB");
  if (server.OnSiteCHMOD) names.emplace_back("CHMOD");
  if (server.DirFormat == TFTPDirFormat::ftpdfDOS) names.emplace_back("DIRSTYLE");
  if (server.OnSiteUMASK) names.emplace_back("UMASK");
  names.emplace_back("ZONE");
  command.Reply.SetCodeAndText(214, "The following SITE commands are supported:\r\n" +
                                        FormatHelpColumns(names) + server.EndOfHelpLine);
}

}  // namespace qftp
