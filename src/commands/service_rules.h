// When the server serves a command word: the predicates the command table's
// rows name, over the server's settings, events and attachments. TlsOn and
// ExplicitTlsOffered are the only places that read the TLS setting for that.
#pragma once

namespace qftp {

class TFTPServer;

// TLS in any form: explicit, required or implicit.
bool TlsOn(const TFTPServer& server);
// A client in clear may ask for TLS with AUTH: explicit or required TLS.
bool ExplicitTlsOffered(const TFTPServer& server);

// The events (or the attached file system) each family of words needs.
bool FileSizeServed(const TFTPServer& server);
bool FileDateServed(const TFTPServer& server);
bool ModifiedTimeServed(const TFTPServer& server);
bool ChecksumServed(const TFTPServer& server);
bool CombineServed(const TFTPServer& server);
bool RetrieveServed(const TFTPServer& server);
bool StoreServed(const TFTPServer& server);
bool RenameServed(const TFTPServer& server);
bool DeleteServed(const TFTPServer& server);
// A custom listing format needs its own lister besides the listing event.
bool ListingServed(const TFTPServer& server);
bool ChangeDirServed(const TFTPServer& server);
bool RemoveDirServed(const TFTPServer& server);
bool MakeDirServed(const TFTPServer& server);
// Not disabled, and a custom listing format names a system.
bool SystemTold(const TFTPServer& server);

}  // namespace qftp
