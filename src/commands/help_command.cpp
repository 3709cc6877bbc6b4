#include "commands/help_command.h"

#include <algorithm>
#include <functional>

#include "control/ftp_server.h"
#include "control/text_util.h"

namespace qftp {

namespace {

struct WordRule {
  const char* word;
  bool (*applies)(const TFTPServer&);
};

bool AnyTLS(const TFTPServer& s) {
  return s.UseTLS() != utNoTLSSupport;
}

// A word missing from this table is always offered.
constexpr WordRule kOfferedWhen[] = {
    {"SIZE", [](const TFTPServer& s) { return bool(s.OnGetFileSize); }},
    {"MDTM", [](const TFTPServer& s) { return bool(s.OnGetFileDate) || s.HasFileSystem(); }},
    {"AUTH",
     [](const TFTPServer& s) {
       return s.UseTLS() == utUseRequireTLS || s.UseTLS() == utUseExplicitTLS;
     }},
    {"PBSZ", AnyTLS},
    {"PROT", AnyTLS},
    {"CCC", AnyTLS},
    {"MIC", AnyTLS},
    {"CONF", AnyTLS},
    {"ENC", AnyTLS},
    {"SSCN", AnyTLS},
    {"CPSV", AnyTLS},
    {"MFMT", [](const TFTPServer& s) { return bool(s.OnSetModifiedTime) || s.HasFileSystem(); }},
    {"MFF", [](const TFTPServer& s) { return bool(s.OnSetModifiedTime) || s.HasFileSystem(); }},
    {"MD5", [](const TFTPServer& s) { return bool(s.OnCRCFile) || s.HasFileSystem(); }},
    {"MMD5", [](const TFTPServer& s) { return bool(s.OnCRCFile) || s.HasFileSystem(); }},
    {"XCRC", [](const TFTPServer& s) { return bool(s.OnCRCFile) || s.HasFileSystem(); }},
    {"XMD5", [](const TFTPServer& s) { return bool(s.OnCRCFile) || s.HasFileSystem(); }},
    {"COMB", [](const TFTPServer& s) { return bool(s.OnCombineFiles) || s.HasFileSystem(); }},
};

bool NoListing(const TFTPServer& s) {
  return !s.OnListDirectory || (s.DirFormat == ftpdfCustom && !s.OnCustomListDirectory);
}
bool NoStore(const TFTPServer& s) {
  return !s.OnStoreFile && !s.HasFileSystem();
}
bool NoRename(const TFTPServer& s) {
  return !s.OnRenameFile && !s.HasFileSystem();
}
bool NoChangeDir(const TFTPServer& s) {
  return !s.OnChangeDirectory && !s.HasFileSystem();
}
bool NoRemoveDir(const TFTPServer& s) {
  return !s.OnRemoveDirectory && !s.HasFileSystem();
}
bool NoMakeDir(const TFTPServer& s) {
  return !s.OnMakeDirectory && !s.HasFileSystem();
}

struct UnimplementedRule {
  const char* word;
  bool (*applies)(const TFTPServer&);
  const char* help;
};

constexpr UnimplementedRule kUnimplementedWhen[] = {
    {"RETR", [](const TFTPServer& s) { return !s.OnRetrieveFile && !s.HasFileSystem(); },
     "RETR        (retrieve); unimplemented."},
    {"STOR", NoStore, "STOR        (store); unimplemented."},
    {"STOU", NoStore, "STOU        (store unique); unimplemented."},
    {"APPE", NoStore, "APPE        (append); unimplemented."},
    {"RNFR", NoRename, "RNFR        (rename from); unimplemented."},
    {"RNTO", NoRename, "RNTO        (rename to); unimplemented."},
    {"DELE", [](const TFTPServer& s) { return !s.OnDeleteFile && !s.HasFileSystem(); },
     "DELE        (delete); unimplemented."},
    {"LIST", NoListing, "LIST        (list); unimplemented."},
    {"NLST", NoListing, "NLIST       (name-list); unimplemented."},
    {"CWD", NoChangeDir, "CWD         (change working directory); unimplemented."},
    {"XCWD", NoChangeDir, "XCWD        (change working directory); unimplemented."},
    {"CDUP", NoChangeDir, "CDUP        (change to parent directory); unimplemented."},
    {"XCUP", NoChangeDir, "XCDUP       (change to parent directory); unimplemented."},
    {"RMD", NoRemoveDir, "RMD         (remove Directory); unimplemented."},
    {"XRMD", NoRemoveDir, "XRMD        (remove Directory); unimplemented."},
    {"MKD", NoMakeDir, "MKD         (make Directory); unimplemented."},
    {"XMKD", NoMakeDir, "XMKD        (make Directory); unimplemented."},
    // SYST always answers from the listing format, so it is never starred.
    {"SYST", [](const TFTPServer&) { return false; }, "SYST        (system); unimplemented."},
};

const UnimplementedRule* FindUnimplementedRule(const std::string& word) {
  for (const UnimplementedRule& rule : kUnimplementedWhen) {
    if (EqualsIgnoreCase(rule.word, word)) return &rule;
  }
  return nullptr;
}

std::string Cell(const std::string& name) {
  std::string cell = name;
  if (cell.size() < 10) cell.append(10 - cell.size(), ' ');
  return cell;
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return AsciiUpper(x) < AsciiUpper(y); });
}

}  // namespace

bool CommandOffered(const TFTPServer& server, const std::string& word) {
  for (const WordRule& rule : kOfferedWhen) {
    if (EqualsIgnoreCase(rule.word, word)) return rule.applies(server);
  }
  return true;
}

bool CommandUnimplemented(const TFTPServer& server, const std::string& word) {
  const UnimplementedRule* rule = FindUnimplementedRule(word);
  return rule != nullptr && rule->applies(server);
}

std::string UnimplementedHelpText(const std::string& word) {
  const UnimplementedRule* rule = FindUnimplementedRule(word);
  return rule != nullptr ? rule->help : std::string();
}

std::string FormatHelpColumns(const std::vector<std::string>& names) {
  const std::size_t n = names.size();
  if (n == 0) return std::string();
  std::string text;
  if (n < 6) {
    text = "    ";
    for (const std::string& name : names) text += Cell(name);
    return text + "\r";
  }
  const std::size_t rows = n / 6;
  const std::size_t leftover = n % 6;
  for (std::size_t i = 0; i < rows; ++i) {
    text += "    ";
    for (std::size_t column = 0; column < 6; ++column) text += Cell(names[i + column * rows]);
    if (i < leftover) text += Cell(names[6 * rows + i]);
    text += "\r";
  }
  // When more names are left over than there are rows, the rest would be
  // lost; they go on one more line of their own.
  if (leftover > rows) {
    text += "    ";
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
      if (!handler.HelpVisible || !CommandOffered(server, handler.Command)) continue;
      names.push_back(handler.Command + (CommandUnimplemented(server, handler.Command)
                                             ? std::string("*")
                                             : handler.HelpSuperScript));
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
  if (handler == nullptr || !handler->HelpVisible || !CommandOffered(server, word)) {
    command.Reply.SetCodeAndText(502, "Unknown command " + UpperCase(word) + ".");
    return;
  }
  if (CommandUnimplemented(server, handler->Command)) {
    command.Reply.SetCodeAndText(214, UnimplementedHelpText(handler->Command));
    return;
  }
  command.Reply.SetCodeAndText(214, "");
  command.Reply.Text() = handler->Description;
}

void SiteCommandHELP(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  const TFTPServer& server = TFTPServer::SessionOf(command).Server();
  std::vector<std::string> names;
  if (server.OnSetATTRIB) names.emplace_back("ATTRIB");
  if (server.OnSiteCHMOD) names.emplace_back("CHMOD");
  if (server.DirFormat == ftpdfDOS) names.emplace_back("DIRSTYLE");
  if (server.OnSiteUMASK) names.emplace_back("UMASK");
  names.emplace_back("ZONE");
  command.Reply.SetCodeAndText(214, "The following SITE commands are supported:\r\n" +
                                        FormatHelpColumns(names) + server.EndOfHelpLine);
}

}  // namespace qftp
