// The self-signed certificate the server makes for itself when it is given
// none.
#pragma once

#include <string>
#include <vector>

#include "platform/net/connection.h"

namespace qftp::platform {

// Makes a self-signed certificate for this server (ECDSA P-256, SHA-256,
// valid for ten years from now) and writes it and its key as PEM files,
// replacing files already there. `names` are the host names and IP address
// texts (IPv4 or IPv6) clients may reach the server by; each becomes a
// subject alternative name (addresses as IP addresses), and the first is also
// the subject's common name. The key file is owner-only (0600 on POSIX)
// from its creation on, and each file appears whole or not at all.
TlsStatus MakeSelfSignedCertificate(const std::vector<std::string>& names,
                                    const std::string& certificate_path,
                                    const std::string& key_path);

}  // namespace qftp::platform
