#include "control/command_service.h"

#include "control/ftp_server.h"
#include "text/ascii.h"

namespace qftp {

namespace {

using Served = bool (*)(const TFTPServer&);

bool AnyTLS(const TFTPServer& s) {
  return s.UseTLS() != TUseTLS::utNoTLSSupport;
}
bool ExplicitTLS(const TFTPServer& s) {
  return s.UseTLS() == TUseTLS::utUseRequireTLS || s.UseTLS() == TUseTLS::utUseExplicitTLS;
}
bool FileSize(const TFTPServer& s) {
  return bool(s.OnGetFileSize);
}
bool FileDate(const TFTPServer& s) {
  return bool(s.OnGetFileDate) || s.HasFileSystem();
}
bool ModifiedTime(const TFTPServer& s) {
  return bool(s.OnSetModifiedTime) || s.HasFileSystem();
}
bool Checksum(const TFTPServer& s) {
  return bool(s.OnCRCFile) || s.HasFileSystem();
}
bool Combine(const TFTPServer& s) {
  return bool(s.OnCombineFiles) || s.HasFileSystem();
}
bool Retrieve(const TFTPServer& s) {
  return bool(s.OnRetrieveFile) || s.HasFileSystem();
}
bool Store(const TFTPServer& s) {
  return bool(s.OnStoreFile) || s.HasFileSystem();
}
bool Rename(const TFTPServer& s) {
  return bool(s.OnRenameFile) || s.HasFileSystem();
}
bool Delete(const TFTPServer& s) {
  return bool(s.OnDeleteFile) || s.HasFileSystem();
}
bool Listing(const TFTPServer& s) {
  return s.OnListDirectory &&
         (s.DirFormat != TFTPDirFormat::ftpdfCustom || s.OnCustomListDirectory);
}
bool ChangeDir(const TFTPServer& s) {
  return bool(s.OnChangeDirectory) || s.HasFileSystem();
}
bool RemoveDir(const TFTPServer& s) {
  return bool(s.OnRemoveDirectory) || s.HasFileSystem();
}
bool MakeDir(const TFTPServer& s) {
  return bool(s.OnMakeDirectory) || s.HasFileSystem();
}
// A custom listing format without a system name has nothing to tell.
bool SystemTold(const TFTPServer& s) {
  return !s.FTPSecurityOptions.DisableSYSTCommand &&
         (s.DirFormat != TFTPDirFormat::ftpdfCustom || !Trim(s.CustomSystID).empty());
}

// One row per word whose service depends on the server. `help` null: HELP
// leaves the word out when it is not served; otherwise HELP stars it and
// gives this line.
struct Rule {
  const char* word;
  Served served;
  const char* help;
};

constexpr Rule kRules[] = {
    {"SIZE", FileSize, nullptr},
    {"MDTM", FileDate, nullptr},
    {"AUTH", ExplicitTLS, nullptr},
    {"PBSZ", AnyTLS, nullptr},
    {"PROT", AnyTLS, nullptr},
    {"CCC", AnyTLS, nullptr},
    {"MIC", AnyTLS, nullptr},
    {"CONF", AnyTLS, nullptr},
    {"ENC", AnyTLS, nullptr},
    {"SSCN", AnyTLS, nullptr},
    {"CPSV", AnyTLS, nullptr},
    {"MFMT", ModifiedTime, nullptr},
    {"MFF", ModifiedTime, nullptr},
    {"MD5", Checksum, nullptr},
    {"MMD5", Checksum, nullptr},
    {"XCRC", Checksum, nullptr},
    {"XMD5", Checksum, nullptr},
    {"COMB", Combine, nullptr},
    {"RETR", Retrieve, "RETR        (retrieve); unimplemented."},
    {"STOR", Store, "STOR        (store); unimplemented."},
    {"STOU", Store, "STOU        (store unique); unimplemented."},
    {"APPE", Store, "APPE        (append); unimplemented."},
    {"RNFR", Rename, "RNFR        (rename from); unimplemented."},
    {"RNTO", Rename, "RNTO        (rename to); unimplemented."},
    {"DELE", Delete, "DELE        (delete); unimplemented."},
    {"LIST", Listing, "LIST        (list); unimplemented."},
    {"NLST", Listing, "NLIST       (name-list); unimplemented."},
    {"CWD", ChangeDir, "CWD         (change working directory); unimplemented."},
    {"XCWD", ChangeDir, "XCWD        (change working directory); unimplemented."},
    {"CDUP", ChangeDir, "CDUP        (change to parent directory); unimplemented."},
    {"XCUP", ChangeDir, "XCDUP       (change to parent directory); unimplemented."},
    {"RMD", RemoveDir, "RMD         (remove Directory); unimplemented."},
    {"XRMD", RemoveDir, "XRMD        (remove Directory); unimplemented."},
    {"MKD", MakeDir, "MKD         (make Directory); unimplemented."},
    {"XMKD", MakeDir, "XMKD        (make Directory); unimplemented."},
    {"SYST", SystemTold, "SYST        (system); unimplemented."},
};

const Rule* FindRule(std::string_view word) {
  for (const Rule& rule : kRules) {
    if (EqualsIgnoreCase(rule.word, word)) return &rule;
  }
  return nullptr;
}

}  // namespace

bool CommandServed(const TFTPServer& server, std::string_view word) {
  const Rule* rule = FindRule(word);
  return rule == nullptr || rule->served(server);
}

UnservedHelp UnservedHelpOf(std::string_view word) {
  const Rule* rule = FindRule(word);
  if (rule == nullptr || rule->help == nullptr) return {};
  return {true, rule->help};
}

}  // namespace qftp
