#include "commands/command_table.h"

#include <string>

#include "commands/data_port_commands.h"
#include "commands/directory_commands.h"
#include "commands/file_facts_commands.h"
#include "commands/help_command.h"
#include "commands/listing_commands.h"
#include "commands/login_commands.h"
#include "commands/opts_command.h"
#include "commands/security_commands.h"
#include "commands/site_commands.h"
#include "commands/status_commands.h"
#include "commands/transfer_commands.h"
#include "commands/transfer_parameters.h"
#include "control/ftp_server.h"

namespace qftp {

namespace {

using Routine = void (*)(TCommand&);

// One registration: the word, its routine (none: the preset reply is sent as
// it stands), its exception code (0: the server's), its preset reply (code 0:
// the default 200), and its help settings. Help lines are separated by '\n'.
struct Row {
  const char* word;
  Routine routine;
  int exception_code;
  int preset_code;
  const char* preset_text;
  const char* help;
  const char* marker = "";
  bool disconnect = false;
  bool help_visible = true;
  bool indented = false;
};

// Preset texts that name the command word.
constexpr const char* kNotImplemented = "\"%s\" Command not implemented.";
constexpr const char* kSuccessful = "%s Command successful.";

const Row kMainTable[] = {
    {"USER", CommandUSER, 0, 0, "", "Syntax: USER <sp> username"},
    {"PASS", CommandPASS, 0, 0, "", "Syntax: PASS <sp> password"},
    {"ACCT", nullptr, 0, 502, kNotImplemented, "ACCT        (specify account); unimplemented.",
     "*"},
    {"CWD", CommandCWD, 550, 0, "", "Syntax: CWD [ <sp> directory-name ]"},
    {"CDUP", CommandCDUP, 550, 0, "", "Syntax: CDUP (change to parent directory)"},
    {"SMNT", nullptr, 0, 502, kNotImplemented, "SMNT        (structure mount); unimplemented."},
    {"QUIT", CommandQUIT, 0, 221, "Goodbye.", "Syntax: QUIT (terminate service)", "", true},
    {"REIN", CommandREIN, 0, 0, "", "Syntax: REIN (reinitialize server state)"},
    {"PORT", CommandPORT, 0, 0, "", "Syntax: PORT <sp> b0, b1, b2, b3, b4"},
    {"PASV", CommandPASV, 0, 0, "", "Syntax: PASV (set server in passive mode)"},
    {"P@SW", CommandPASV, 0, 0, "", "", "", false, false},
    {"TYPE", CommandTYPE, 0, 0, "", "Syntax: TYPE <sp> [ A | E | I | L ]"},
    {"STRU", CommandSTRU, 0, 0, "", "Syntax: STRU (specify file structure)"},
    {"MODE", CommandMODE, 501, 0, "", "Syntax: MODE (specify transfer mode)"},
    {"RETR", CommandRETR, 550, 0, "", "Syntax: RETR <sp> file-name"},
    {"STOR", CommandSTOR, 551, 0, "", "Syntax: STOR <sp> file-name"},
    {"STOU", CommandSTOR, 551, 0, "", "Syntax: STOU <sp> file-name"},
    {"APPE", CommandSTOR, 550, 0, "", "Syntax: APPE <sp> file-name"},
    {"ALLO", CommandALLO, 550, 0, "", "Syntax: ALLO allocate storage (vacuously)"},
    {"REST", CommandREST, 550, 0, "", "Syntax: REST (restart command)"},
    {"RNFR", CommandRNFR, 550, 0, "", "Syntax: RNFR <sp> file-name"},
    {"RNTO", CommandRNTO, 550, 0, "", "Syntax: RNTO <sp> file-name"},
    {"ABOR", CommandABOR, 550, 0, "", "Syntax: ABOR (abort operation)"},
    {"DELE", CommandDELE, 550, 0, "", "Syntax: DELE <sp> file-name"},
    {"RMD", CommandRMD, 550, 0, "", "Syntax: RMD <sp> path-name"},
    {"MKD", CommandMKD, 550, 0, "", "Syntax: MKD <sp> path-name"},
    {"PWD", CommandPWD, 550, 0, "", "Syntax: PWD (return current directory)"},
    {"LIST", CommandLIST, 450, 0, "", "Syntax: LIST [ <sp> path-name ]"},
    {"NLST", CommandLIST, 450, 0, "", "Syntax: NLST [ <sp> path-name ]"},
    {"SITE", CommandSITE, 501, 0, "", ""},
    {"SYST", CommandSYST, 501, 0, "", "Syntax: SYST (get type of operating system)"},
    {"STAT", CommandSTAT, 450, 0, "", "Syntax: STAT [ <sp> path-name ]"},
    {"NOOP", nullptr, 550, 200, kSuccessful, "Syntax: NOOP"},
    {"XMKD", CommandMKD, 551, 0, "", "Syntax: XMKD <sp> path-name"},
    {"XCWD", CommandCWD, 550, 0, "", "Syntax: XCWD [ <sp> directory-name ]"},
    {"XRMD", CommandRMD, 551, 0, "", "Syntax: XRMD <sp> path-name"},
    {"XPWD", CommandPWD, 502, 0, "", "Syntax: PWD (return current directory)"},
    {"XCUP", CommandCDUP, 551, 0, "", "Syntax: XCUP (change to parent directory)"},
    {"FEAT", CommandFEAT, 501, 0, "", "Syntax: FEAT (returns feature list)", "", false, true, true},
    {"OPTS", CommandOPTS, 501, 0, "", "Syntax: OPTS <sp> command [<sp> options]"},
    {"SIZE", CommandSIZE, 550, 0, "", "Syntax: SIZE <sp> path-name"},
    {"EPSV", CommandEPSV, 501, 0, "", "Syntax: EPSV (returns port |||port|)"},
    {"EPRT", CommandEPRT, 501, 0, "", "Syntax: EPRT <sp> |proto|addr|port|"},
    {"MDTM", CommandMDTM, 550, 0, "", "Syntax: MDTM <sp> path-name"},
    {"AUTH", CommandAUTH, 501, 0, "", "Syntax: AUTH <sp> mechanism-name"},
    {"PBSZ", CommandPBSZ, 501, 0, "", "Syntax: PBSZ <sp> protection buffer size"},
    {"PROT", CommandPROT, 501, 0, "", "Syntax: PROT <sp> protection code"},
    {"CCC", CommandCCC, 0, 0, "", "Syntax: CCC (clear command channel)"},
    {"MIC", CommandProtected, 0, 0, "", "MIC         (integrity protected command); unimplemented.",
     "*"},
    {"CONF", CommandProtected, 0, 0, "",
     "CONF        (confidentiality protected command); unimplemented.", "*"},
    {"ENC", CommandProtected, 0, 0, "", "ENC         (privacy protected command); unimplemented.",
     "*"},
    {"MLSD", CommandMLSD, 550, 0, "", "Syntax: MLSD [ <sp> path-name ]"},
    {"MLST", CommandMLST, 550, 0, "", "Syntax: MLST [ <sp> path-name ]", "", false, true, true},
    {"MFMT", CommandMFMT, 550, 0, "", "Syntax: MFMT [ATime] [Path-name]<CRLF>"},
    {"MFCT", CommandMFCT, 550, 0, "", "Syntax: MFCT [ATime] [Path-name]"},
    {"MFF", CommandMFF, 550, 0, "", "Syntax: MFF [ mff-facts ] SP path-name"},
    {"MD5", CommandMD5, 504, 0, "", "Syntax: MD5 [Pathname]"},
    {"MMD5", CommandMD5, 504, 0, "", "Syntax: MMD5 [Filepath1], [Filepath2] [...]"},
    {"XCRC", CommandXCRC, 550, 0, "", "Syntax: XCRC \"[file-name]\" [start] [finish]"},
    {"COMB", CommandXCRC, 550, 0, "", "Syntax: COMB \"[file-name]\" [start] [finish]"},
    {"SSCN", CommandSSCN, 550, 200, "", "Syntax: SSCN [ON|OFF]"},
    {"CPSV", CommandCPSV, 0, 0, "", "Syntax: CPSV (set server in passive mode with SSL Connect)"},
    {"XMD5", CommandXMD5, 550, 0, "", "Syntax: XMD5 \"[filename]\" [start] [finish]"},
    {"CLNT", CommandCLNT, 550, 200, "Noted.", "Syntax: CLNT<space><clientname>"},
    {"SPSV", CommandSPSV, 0, 0, "", "Syntax: SPSV (set server in passive mode)"},
    {"MLFL", nullptr, 0, 502, kNotImplemented, "MLFL        (mail file); unimplemented.", "*"},
    {"MAIL", nullptr, 0, 502, kNotImplemented, "MAIL        (mail to user); unimplemented.", "*"},
    {"MSND", nullptr, 0, 502, kNotImplemented,
     "MSND        (mail send to terminal); unimplemented.", "*"},
    {"MSOM", nullptr, 0, 502, kNotImplemented,
     "MSOM        (mail send to terminal or mailbox); unimplemented.", "*"},
    {"MSAM", nullptr, 0, 502, kNotImplemented,
     "MSAM        (mail send to terminal and mailbox); unimplemented.", "*"},
    {"MRSQ", nullptr, 0, 502, kNotImplemented,
     "MRSQ        (mail recipient scheme question); unimplemented.", "*"},
    {"MRCP", nullptr, 0, 502, kNotImplemented, "MRCP        (mail recipient); unimplemented.", "*"},
    {"HELP", CommandHELP, 0, 214, "", "Syntax: HELP [ <sp> <string> ]"},
};

const Row kSiteTable[] = {
    {"HELP", SiteCommandHELP, 501, 0, "", "Syntax: SITE HELP [ <sp> <string> ]"},
    {"ATTRIB", SiteCommandATTRIB, 501, 0, "", "Syntax: SITE ATTRIB<SP>Attribs<SP>Filename"},
    {"UMASK", SiteCommandUMASK, 501, 0, "", "Syntax: SITE UMASK"},
    {"CHMOD", SiteCommandCHMOD, 501, 0, "", "Syntax: SITE CHMOD<SP>Permission numbers<SP>Filename"},
    {"CHOWN", SiteCommandCHOWN, 501, 0, "",
     "Syntax: SITE CHOWN<SP>Owner[:Group]<SP>Filename<CRLF>"},
    {"CHGRP", SiteCommandCHGRP, 501, 0, "", "Syntax: SITE CHGRP<SP>Group<SP>Filename<CRLF>"},
    {"DIRSTYLE", SiteCommandDIRSTYLE, 501, 0, "",
     "Syntax: SITE DIRSTYLE (toggle directory format)"},
    {"ZONE", SiteCommandZONE, 530, 0, "", "Syntax: SITE ZONE (returns the server offset from GMT)"},
    {"UTIME", SiteCommandUTIME, 530, 200, "Date/time changed okay.",
     "Syntax:  SITE UTIME <file> <access-time> <modification-time> <creation time>\n"
     "         Each timestamp must be in the format YYYYMMDDhhmmss"},
};

// Consulted while a transfer runs.
const Row kTransferTable[] = {
    {"ABOR", CommandABOR, 550, 0, "", ""},
    {"STAT", CommandSTAT, 450, 0, "", ""},
};

const Row kOptsTable[] = {
    {"MLST", OptsCommandMLST, 501, 0, "", ""},
    {"MODE Z", OptsCommandMODEZ, 501, 0, "", ""},
};

// "%s" in a preset text stands for the command word.
std::string Preset(const char* text, const char* word) {
  std::string preset = text;
  if (const std::size_t at = preset.find("%s"); at != std::string::npos) {
    preset.replace(at, 2, word);
  }
  return preset;
}

void Register(TCommandHandlers& table, const Row& row) {
  TCommandHandler& handler = table.Add(row.word);
  if (row.routine != nullptr) handler.OnCommand = row.routine;
  if (row.exception_code != 0) handler.ExceptionReply.SetNumericCode(row.exception_code);
  if (row.preset_code != 0) {
    handler.NormalReply.SetCodeAndText(row.preset_code, Preset(row.preset_text, row.word));
  }
  if (row.indented) handler.NormalReply.ReplyFormat = TReplyRFCFormat::rfIndentMidLines;
  handler.Disconnect = row.disconnect;
  handler.HelpSuperScript = row.marker;
  handler.HelpVisible = row.help_visible;
  handler.Description = SplitTextLines(row.help);
}

}  // namespace

void RegisterFtpCommands(TFTPServer& server) {
  for (const Row& row : kMainTable) Register(server.CommandHandlers, row);

  for (const Row& row : kTransferTable) Register(server.TransferCommands, row);
  for (const Row& row : kSiteTable) Register(server.SITECommands, row);
  for (const Row& row : kOptsTable) Register(server.OptsCommands, row);
}

}  // namespace qftp
