/*
 * Turns static rows of command words into handlers in four server tables: the main vocabulary, the
 * words consulted during a transfer, and the SITE and OPTS subcommands. RegisterFtpCommands walks
 * the rows and Register copies one into a new handler, leaving the handler's own routine and reply
 * codes where the row gives none. Whether a word is served and what FEAT says of it are not
 * settled then: the handler keeps closures that go back to the row and ask the server at the time
 * of the call. Rows and handlers must therefore keep their addresses while the server uses them.
 */
#include "commands/command_table.h"

#include <string>
#include <vector>

#include "commands/data_port_commands.h"
#include "commands/directory_commands.h"
#include "commands/feature_list.h"
#include "commands/file_facts_commands.h"
#include "commands/help_command.h"
#include "commands/listing_commands.h"
#include "commands/login_commands.h"
#include "commands/opts_command.h"
#include "commands/security_commands.h"
#include "commands/service_rules.h"
#include "commands/site_commands.h"
#include "commands/status_commands.h"
#include "commands/transfer_commands.h"
#include "commands/transfer_parameters.h"
#include "control/command_service.h"
#include "control/ftp_server.h"

namespace qftp {

namespace {

using Routine = void (*)(TCommand&);
using ServedRule = bool (*)(const TFTPServer&);

// The TLS a word needs before it is served.
enum class Tls { kAny, kOn, kExplicit };

// One command word: its routine (none: the preset reply is sent as it
// stands), its exception code (0: the server's), its preset reply (code 0:
// the default 200), its help settings (lines separated by '\n'), when it is
// served (its TLS rule and its served rule, both met; none: always) and what
// HELP says of it when not (empty: HELP leaves it out), and the function
// giving its FEAT lines (none: it announces nothing). Whether a login is
// needed, and where, is the routine's to decide: some answer before it.
struct Row {
  // The first six fields are filled by position in the SITE, transfer and OPTS tables, so a field
  // added among them would shift those rows and put a code or text one member off. The main table
  // names its fields, yet C++ still demands that the names follow this order.
  const char* word;
  Routine routine = nullptr;
  // Belongs to the word and not to the routine, so one routine can fail with different codes:
  // CommandMKD has 550 under MKD and 551 under XMKD.
  int exception_code = 0;
  // With 0 here Register passes over preset_text as well, so a text without a code has no effect.
  int preset_code = 0;
  // The text fields default to an empty string and not to null, because Preset builds a
  // std::string from this pointer, which is undefined for null.
  const char* preset_text = "";
  const char* help = "";
  // Becomes the handler's HelpSuperScript. The "*" stands on rows whose help says unimplemented,
  // such as ACCT, MIC and MAIL.
  const char* marker = "";
  // True for QUIT alone. Register copies it in both cases, so the row decides and not the
  // handler's initial value.
  bool disconnect = false;
  // False for P@SW alone, which runs the routine of PASV and has no help text of its own to show.
  bool help_visible = true;
  // Set for FEAT and MLST, whose multi-line replies carry inner lines that begin with a space (RFC
  // 2389, RFC 3659).
  bool indented = false;
  // The rows with a TLS rule give no unserved_help, so HELP drops these words while the rule is
  // not met. kExplicit stands on AUTH alone, the command that asks for TLS on a connection that
  // began without it.
  Tls tls = Tls::kAny;
  // Sees the server but no session, so it can express server-wide rules; a limit that depends on
  // the logged-in user has to be checked in the routine.
  ServedRule served = nullptr;
  const char* unserved_help = "";
  // One function can stand on several rows: features::Word is used by EPSV, EPRT, PBSZ and others,
  // and learns from its arguments which word it is to announce.
  FeatureLinesOf features = nullptr;
};

// Preset texts that name the command word.
constexpr const char* kNotImplemented = "\"%s\" Command not implemented.";
constexpr const char* kSuccessful = "%s Command successful.";

// Several words share a routine and differ in the data around it: STOR, STOU and APPE run
// CommandSTOR, LIST and NLST run CommandLIST, XCRC and COMB run CommandXCRC. A change to such a
// routine reaches all of its words. The same holds for the X forms, such as XCWD beside CWD, which
// repeat the served rule so that both spellings are switched on and off together. A row whose rule
// is not met is registered all the same, because the rule is asked later.
const Row kMainTable[] = {
    {.word = "USER", .routine = CommandUSER, .help = "Syntax: USER <sp> username"},
    {.word = "PASS", .routine = CommandPASS, .help = "Syntax: PASS <sp> password"},
    {.word = "ACCT",
     .preset_code = 502,
     .preset_text = kNotImplemented,
     .help = "ACCT        (specify account); unimplemented.",
     .marker = "*"},
    {.word = "CWD",
     .routine = CommandCWD,
     .exception_code = 550,
     .help = "Syntax: CWD [ <sp> directory-name ]",
     .served = ChangeDirServed,
     .unserved_help = "CWD         (change working directory); unimplemented."},
    {.word = "CDUP",
     .routine = CommandCDUP,
     .exception_code = 550,
     .help = "Syntax: CDUP (change to parent directory)",
     .served = ChangeDirServed,
     .unserved_help = "CDUP        (change to parent directory); unimplemented."},
    {.word = "SMNT",
     .preset_code = 502,
     .preset_text = kNotImplemented,
     .help = "SMNT        (structure mount); unimplemented."},
    {.word = "QUIT",
     .routine = CommandQUIT,
     .preset_code = 221,
     .preset_text = "Goodbye.",
     .help = "Syntax: QUIT (terminate service)",
     .disconnect = true},
    {.word = "REIN", .routine = CommandREIN, .help = "Syntax: REIN (reinitialize server state)"},
    {.word = "PORT", .routine = CommandPORT, .help = "Syntax: PORT <sp> b0, b1, b2, b3, b4"},
    {.word = "PASV", .routine = CommandPASV, .help = "Syntax: PASV (set server in passive mode)"},
    {.word = "P@SW", .routine = CommandPASV, .help_visible = false},
    {.word = "TYPE", .routine = CommandTYPE, .help = "Syntax: TYPE <sp> [ A | E | I | L ]"},
    {.word = "STRU", .routine = CommandSTRU, .help = "Syntax: STRU (specify file structure)"},
    {.word = "MODE",
     .routine = CommandMODE,
     .exception_code = 501,
     .help = "Syntax: MODE (specify transfer mode)",
     .features = features::ModeZ},
    {.word = "RETR",
     .routine = CommandRETR,
     .exception_code = 550,
     .help = "Syntax: RETR <sp> file-name",
     .served = RetrieveServed,
     .unserved_help = "RETR        (retrieve); unimplemented."},
    {.word = "STOR",
     .routine = CommandSTOR,
     .exception_code = 551,
     .help = "Syntax: STOR <sp> file-name",
     .served = StoreServed,
     .unserved_help = "STOR        (store); unimplemented."},
    {.word = "STOU",
     .routine = CommandSTOR,
     .exception_code = 551,
     .help = "Syntax: STOU <sp> file-name",
     .served = StoreServed,
     .unserved_help = "STOU        (store unique); unimplemented."},
    {.word = "APPE",
     .routine = CommandSTOR,
     .exception_code = 550,
     .help = "Syntax: APPE <sp> file-name",
     .served = StoreServed,
     .unserved_help = "APPE        (append); unimplemented."},
    {.word = "ALLO",
     .routine = CommandALLO,
     .exception_code = 550,
     .help = "Syntax: ALLO allocate storage (vacuously)"},
    {.word = "REST",
     .routine = CommandREST,
     .exception_code = 550,
     .help = "Syntax: REST (restart command)",
     .features = features::RestStream},
    {.word = "RNFR",
     .routine = CommandRNFR,
     .exception_code = 550,
     .help = "Syntax: RNFR <sp> file-name",
     .served = RenameServed,
     .unserved_help = "RNFR        (rename from); unimplemented."},
    {.word = "RNTO",
     .routine = CommandRNTO,
     .exception_code = 550,
     .help = "Syntax: RNTO <sp> file-name",
     .served = RenameServed,
     .unserved_help = "RNTO        (rename to); unimplemented."},
    {.word = "ABOR",
     .routine = CommandABOR,
     .exception_code = 550,
     .help = "Syntax: ABOR (abort operation)"},
    {.word = "DELE",
     .routine = CommandDELE,
     .exception_code = 550,
     .help = "Syntax: DELE <sp> file-name",
     .served = DeleteServed,
     .unserved_help = "DELE        (delete); unimplemented."},
    {.word = "RMD",
     .routine = CommandRMD,
     .exception_code = 550,
     .help = "Syntax: RMD <sp> path-name",
     .served = RemoveDirServed,
     .unserved_help = "RMD         (remove Directory); unimplemented."},
    {.word = "MKD",
     .routine = CommandMKD,
     .exception_code = 550,
     .help = "Syntax: MKD <sp> path-name",
     .served = MakeDirServed,
     .unserved_help = "MKD         (make Directory); unimplemented."},
    {.word = "PWD",
     .routine = CommandPWD,
     .exception_code = 550,
     .help = "Syntax: PWD (return current directory)"},
    {.word = "LIST",
     .routine = CommandLIST,
     .exception_code = 450,
     .help = "Syntax: LIST [ <sp> path-name ]",
     .served = ListingServed,
     .unserved_help = "LIST        (list); unimplemented.",
     .features = features::LongListing},
    {.word = "NLST",
     .routine = CommandLIST,
     .exception_code = 450,
     .help = "Syntax: NLST [ <sp> path-name ]",
     .served = ListingServed,
     .unserved_help = "NLIST       (name-list); unimplemented."},
    {.word = "SITE", .routine = CommandSITE, .exception_code = 501, .features = features::Site},
    {.word = "SYST",
     .routine = CommandSYST,
     .exception_code = 501,
     .help = "Syntax: SYST (get type of operating system)",
     .served = SystemTold,
     .unserved_help = "SYST        (system); unimplemented."},
    {.word = "STAT",
     .routine = CommandSTAT,
     .exception_code = 450,
     .help = "Syntax: STAT [ <sp> path-name ]",
     .features = features::LongListing},
    {.word = "NOOP",
     .exception_code = 550,
     .preset_code = 200,
     .preset_text = kSuccessful,
     .help = "Syntax: NOOP"},
    {.word = "XMKD",
     .routine = CommandMKD,
     .exception_code = 551,
     .help = "Syntax: XMKD <sp> path-name",
     .served = MakeDirServed,
     .unserved_help = "XMKD        (make Directory); unimplemented."},
    {.word = "XCWD",
     .routine = CommandCWD,
     .exception_code = 550,
     .help = "Syntax: XCWD [ <sp> directory-name ]",
     .served = ChangeDirServed,
     .unserved_help = "XCWD        (change working directory); unimplemented."},
    {.word = "XRMD",
     .routine = CommandRMD,
     .exception_code = 551,
     .help = "Syntax: XRMD <sp> path-name",
     .served = RemoveDirServed,
     .unserved_help = "XRMD        (remove Directory); unimplemented."},
    {.word = "XPWD",
     .routine = CommandPWD,
     .exception_code = 502,
     .help = "Syntax: PWD (return current directory)"},
    {.word = "XCUP",
     .routine = CommandCDUP,
     .exception_code = 551,
     .help = "Syntax: XCUP (change to parent directory)",
     .served = ChangeDirServed,
     .unserved_help = "XCDUP       (change to parent directory); unimplemented."},
    {.word = "FEAT",
     .routine = CommandFEAT,
     .exception_code = 501,
     .help = "Syntax: FEAT (returns feature list)",
     .indented = true},
    {.word = "OPTS",
     .routine = CommandOPTS,
     .exception_code = 501,
     .help = "Syntax: OPTS <sp> command [<sp> options]"},
    {.word = "SIZE",
     .routine = CommandSIZE,
     .exception_code = 550,
     .help = "Syntax: SIZE <sp> path-name",
     .served = FileSizeServed,
     .features = features::Size},
    {.word = "EPSV",
     .routine = CommandEPSV,
     .exception_code = 501,
     .help = "Syntax: EPSV (returns port |||port|)",
     .features = features::Word},
    {.word = "EPRT",
     .routine = CommandEPRT,
     .exception_code = 501,
     .help = "Syntax: EPRT <sp> |proto|addr|port|",
     .features = features::Word},
    {.word = "MDTM",
     .routine = CommandMDTM,
     .exception_code = 550,
     .help = "Syntax: MDTM <sp> path-name",
     .served = FileDateServed,
     .features = features::Mdtm},
    {.word = "AUTH",
     .routine = CommandAUTH,
     .exception_code = 501,
     .help = "Syntax: AUTH <sp> mechanism-name",
     .tls = Tls::kExplicit,
     .features = features::Auth},
    {.word = "PBSZ",
     .routine = CommandPBSZ,
     .exception_code = 501,
     .help = "Syntax: PBSZ <sp> protection buffer size",
     .tls = Tls::kOn,
     .features = features::Word},
    {.word = "PROT",
     .routine = CommandPROT,
     .exception_code = 501,
     .help = "Syntax: PROT <sp> protection code",
     .tls = Tls::kOn,
     .features = features::Word},
    {.word = "CCC",
     .routine = CommandCCC,
     .help = "Syntax: CCC (clear command channel)",
     .tls = Tls::kOn,
     .features = features::Word},
    {.word = "MIC",
     .routine = CommandProtected,
     .help = "MIC         (integrity protected command); unimplemented.",
     .marker = "*",
     .tls = Tls::kOn},
    {.word = "CONF",
     .routine = CommandProtected,
     .help = "CONF        (confidentiality protected command); unimplemented.",
     .marker = "*",
     .tls = Tls::kOn},
    {.word = "ENC",
     .routine = CommandProtected,
     .help = "ENC         (privacy protected command); unimplemented.",
     .marker = "*",
     .tls = Tls::kOn},
    {.word = "MLSD",
     .routine = CommandMLSD,
     .exception_code = 550,
     .help = "Syntax: MLSD [ <sp> path-name ]",
     .features = features::WordWithListing},
    {.word = "MLST",
     .routine = CommandMLST,
     .exception_code = 550,
     .help = "Syntax: MLST [ <sp> path-name ]",
     .indented = true,
     .features = features::MlstFacts},
    {.word = "MFMT",
     .routine = CommandMFMT,
     .exception_code = 550,
     .help = "Syntax: MFMT [ATime] [Path-name]<CRLF>",
     .served = ModifiedTimeServed,
     .features = features::Word},
    {.word = "MFCT",
     .routine = CommandMFCT,
     .exception_code = 550,
     .help = "Syntax: MFCT [ATime] [Path-name]",
     .features = features::Mfct},
    {.word = "MFF",
     .routine = CommandMFF,
     .exception_code = 550,
     .help = "Syntax: MFF [ mff-facts ] SP path-name",
     .served = ModifiedTimeServed,
     .features = features::Mff},
    {.word = "MD5",
     .routine = CommandMD5,
     .exception_code = 504,
     .help = "Syntax: MD5 [Pathname]",
     .served = ChecksumServed},
    {.word = "MMD5",
     .routine = CommandMD5,
     .exception_code = 504,
     .help = "Syntax: MMD5 [Filepath1], [Filepath2] [...]",
     .served = ChecksumServed},
    {.word = "XCRC",
     .routine = CommandXCRC,
     .exception_code = 550,
     .help = "Syntax: XCRC \"[file-name]\" [start] [finish]",
     .served = ChecksumServed,
     .features = features::WordOverRange},
    {.word = "COMB",
     .routine = CommandXCRC,
     .exception_code = 550,
     .help = "Syntax: COMB \"[file-name]\" [start] [finish]",
     .served = CombineServed,
     .features = features::Comb},
    {.word = "SSCN",
     .routine = CommandSSCN,
     .exception_code = 550,
     .preset_code = 200,
     .help = "Syntax: SSCN [ON|OFF]",
     .tls = Tls::kOn,
     .features = features::Word},
    {.word = "CPSV",
     .routine = CommandCPSV,
     .help = "Syntax: CPSV (set server in passive mode with SSL Connect)",
     .tls = Tls::kOn,
     .features = features::Cpsv},
    {.word = "XMD5",
     .routine = CommandXMD5,
     .exception_code = 550,
     .help = "Syntax: XMD5 \"[filename]\" [start] [finish]",
     .served = ChecksumServed,
     .features = features::WordOverRange},
    {.word = "CLNT",
     .routine = CommandCLNT,
     .exception_code = 550,
     .preset_code = 200,
     .preset_text = "Noted.",
     .help = "Syntax: CLNT<space><clientname>",
     .features = features::Clnt},
    {.word = "SPSV",
     .routine = CommandSPSV,
     .help = "Syntax: SPSV (set server in passive mode)",
     .features = features::Word},
    {.word = "MLFL",
     .preset_code = 502,
     .preset_text = kNotImplemented,
     .help = "MLFL        (mail file); unimplemented.",
     .marker = "*"},
    {.word = "MAIL",
     .preset_code = 502,
     .preset_text = kNotImplemented,
     .help = "MAIL        (mail to user); unimplemented.",
     .marker = "*"},
    {.word = "MSND",
     .preset_code = 502,
     .preset_text = kNotImplemented,
     .help = "MSND        (mail send to terminal); unimplemented.",
     .marker = "*"},
    {.word = "MSOM",
     .preset_code = 502,
     .preset_text = kNotImplemented,
     .help = "MSOM        (mail send to terminal or mailbox); unimplemented.",
     .marker = "*"},
    {.word = "MSAM",
     .preset_code = 502,
     .preset_text = kNotImplemented,
     .help = "MSAM        (mail send to terminal and mailbox); unimplemented.",
     .marker = "*"},
    {.word = "MRSQ",
     .preset_code = 502,
     .preset_text = kNotImplemented,
     .help = "MRSQ        (mail recipient scheme question); unimplemented.",
     .marker = "*"},
    {.word = "MRCP",
     .preset_code = 502,
     .preset_text = kNotImplemented,
     .help = "MRCP        (mail recipient); unimplemented.",
     .marker = "*"},
    {.word = "HELP",
     .routine = CommandHELP,
     .preset_code = 214,
     .help = "Syntax: HELP [ <sp> <string> ]"},

};

// Positional rows: word, routine, exception code, preset code, preset text, help. UTIME alone has
// a preset reply; the others pass 0 and so keep the handler's own normal reply. No row sets a TLS
// or served rule, so a SITE subcommand that must be limited has to be limited in its routine. The
// line break in UTIME's help gives its handler two description lines.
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

// "MODE Z" is one entry with a space in it, so a lookup that cut the OPTS parameter at its first
// space would not find it.
const Row kOptsTable[] = {
    {"MLST", OptsCommandMLST, 501, 0, "", ""},
    {"MODE Z", OptsCommandMODEZ, 501, 0, "", ""},
};

// "%s" in a preset text stands for the command word.
std::string Preset(const char* text, const char* word) {
  std::string preset = text;
  // A plain text search and not a printf format: just the first "%s" is replaced, so a preset text
  // can name its word once. For ACCT, kNotImplemented turns into "ACCT" in its quotes followed by
  // "Command not implemented."; "Goodbye." holds no "%s" and comes back unchanged.
  if (const std::size_t at = preset.find("%s"); at != std::string::npos) {
    preset.replace(at, 2, word);
  }
  return preset;
}

// Both rules must be met. A TLS rule that fails returns before the row's own rule is asked, and a
// missing own rule counts as met. For PBSZ the answer is that of TlsOn alone; for SIZE the TLS
// step passes and FileSizeServed decides.
bool Served(const Row& row, const TFTPServer& server) {
  // There is no default branch, so a value added to Tls without a case here would go on to the
  // served rule as if the word needed no TLS.
  switch (row.tls) {
    case Tls::kAny:
      break;
    case Tls::kOn:
      if (!TlsOn(server)) return false;
      break;
    case Tls::kExplicit:
      if (!ExplicitTlsOffered(server)) return false;
      break;
  }
  return row.served == nullptr || row.served(server);
}

// The closures below keep a reference to `row` and not a copy, so it has to be an entry of one of
// the static tables; a temporary row would be gone by the time the server calls them.
void Register(TCommandHandlers& table, const Row& row) {
  TCommandHandler& handler = table.Add(row.word);
  // Without a routine OnCommand stays unset, and the normal reply prepared below is the whole
  // answer to words such as NOOP and MAIL.
  if (row.routine != nullptr) handler.OnCommand = row.routine;
  // A 0 must not be written over the code the handler starts with. USER, PASS and PASV depend on
  // that default.
  if (row.exception_code != 0) handler.ExceptionReply.SetNumericCode(row.exception_code);
  // HELP (214) and SSCN (200) come through here with an empty text: the code is preset while the
  // text stays blank.
  if (row.preset_code != 0) {
    handler.NormalReply.SetCodeAndText(row.preset_code, Preset(row.preset_text, row.word));
  }
  // Changes the layout alone, so it works for FEAT and MLST although neither presets a code; for
  // other rows the handler's format stays as it is.
  if (row.indented) handler.NormalReply.ReplyFormat = TReplyRFCFormat::rfIndentMidLines;
  handler.Disconnect = row.disconnect;
  handler.HelpSuperScript = row.marker;
  handler.HelpVisible = row.help_visible;
  handler.Description = SplitTextLines(row.help);
  // A handler without rules keeps an empty Served, which stands for a word that is served at all
  // times, such as PWD.
  if (row.tls != Tls::kAny || row.served != nullptr) {
    // Holds the rule and not its result. The server is asked again at each call, so a setting
    // changed after registration counts without filling the tables anew.
    handler.Served = [&row](const TFTPServer& server) { return Served(row, server); };
  }
  handler.UnservedHelp = row.unserved_help;
  if (row.features != nullptr) {
    // Also refers to the handler itself, so the table must not move its entries when later words
    // are added; otherwise this reference would dangle.
    handler.Features = [&row, &handler](const TFTPServer& server, const TFTPServerContext& session,
                                        std::vector<std::string>& lines) {
      // The served state is passed as a value and does not stop the call, which leaves it to the
      // feature function what to announce for a word that is not served. It is worked out per
      // call, like the lines themselves, because both can depend on settings and on the session.
      row.features({server, session, row.word, CommandServed(server, handler)}, lines);
    };
  }
}

}  // namespace

// Each call adds all rows again, and nothing here looks for an earlier registration, so it is to
// be called once for a server.
void RegisterFtpCommands(TFTPServer& server) {
  // The loop variable must stay a reference: with a copy, the closures made in Register would
  // point at a loop variable that no longer exists.
  for (const Row& row : kMainTable) Register(server.CommandHandlers, row);

  // ABOR and STAT are also in the main table, with the same routines and exception codes but as
  // separate handlers. A change to one of them has to be made in both tables if the command is to
  // behave alike during a transfer and outside it.
  for (const Row& row : kTransferTable) Register(server.TransferCommands, row);
  // Separate tables let a subcommand reuse a main word without a clash: HELP is also a SITE word,
  // and MLST also an OPTS word.
  for (const Row& row : kSiteTable) Register(server.SITECommands, row);
  for (const Row& row : kOptsTable) Register(server.OptsCommands, row);
}

}  // namespace qftp
