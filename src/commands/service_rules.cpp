/*
 * Tells from the server's settings and assigned events whether a family of commands can be carried
 * out, keeping no state of its own. Most of the file and directory rules accept either an event or
 * an attached file system, while file size and listings depend on events alone. Settings are read
 * afresh on each call, so a change shows in the next answer.
 */
#include "commands/service_rules.h"

#include "control/ftp_server.h"
#include "text/ascii.h"

namespace qftp {

bool TlsOn(const TFTPServer& server) {
  return server.UseTLS() != TUseTLS::utNoTLSSupport;
}

// Implicit TLS gives false here but true in TlsOn.
bool ExplicitTlsOffered(const TFTPServer& server) {
  return server.UseTLS() == TUseTLS::utUseRequireTLS ||
         server.UseTLS() == TUseTLS::utUseExplicitTLS;
}

// An attached file system is not enough here, unlike for the file date below.
bool FileSizeServed(const TFTPServer& server) {
  return bool(server.OnGetFileSize);
}

bool FileDateServed(const TFTPServer& server) {
  return bool(server.OnGetFileDate) || server.HasFileSystem();
}

bool ModifiedTimeServed(const TFTPServer& server) {
  return bool(server.OnSetModifiedTime) || server.HasFileSystem();
}

bool ChecksumServed(const TFTPServer& server) {
  return bool(server.OnCRCFile) || server.HasFileSystem();
}

bool CombineServed(const TFTPServer& server) {
  return bool(server.OnCombineFiles) || server.HasFileSystem();
}

bool RetrieveServed(const TFTPServer& server) {
  return bool(server.OnRetrieveFile) || server.HasFileSystem();
}

bool StoreServed(const TFTPServer& server) {
  return bool(server.OnStoreFile) || server.HasFileSystem();
}

bool RenameServed(const TFTPServer& server) {
  return bool(server.OnRenameFile) || server.HasFileSystem();
}

bool DeleteServed(const TFTPServer& server) {
  return bool(server.OnDeleteFile) || server.HasFileSystem();
}

// Formats other than the custom one need just OnListDirectory.
bool ListingServed(const TFTPServer& server) {
  return server.OnListDirectory &&
         (server.DirFormat != TFTPDirFormat::ftpdfCustom || server.OnCustomListDirectory);
}

bool ChangeDirServed(const TFTPServer& server) {
  return bool(server.OnChangeDirectory) || server.HasFileSystem();
}

bool RemoveDirServed(const TFTPServer& server) {
  return bool(server.OnRemoveDirectory) || server.HasFileSystem();
}

bool MakeDirServed(const TFTPServer& server) {
  return bool(server.OnMakeDirectory) || server.HasFileSystem();
}

// A system name of blanks counts as none, because it is trimmed before the test.
bool SystemTold(const TFTPServer& server) {
  return !server.FTPSecurityOptions.DisableSYSTCommand &&
         (server.DirFormat != TFTPDirFormat::ftpdfCustom || !Trim(server.CustomSystID).empty());
}

}  // namespace qftp
