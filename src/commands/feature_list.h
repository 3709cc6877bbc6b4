// The feature lines FEAT announces: what this server offers under its
// settings and events, and the machine-listing facts with the session's
// selection starred.
#pragma once

#include <string>
#include <vector>

namespace qftp {

class TFTPServer;
class TFTPServerContext;

// "MLST " and every offered fact, each followed by "*;" when the session has
// it selected, else by ";".
std::string MlstFactsLine(const TFTPServer& server, const TFTPServerContext& session);

// The lines between the lead-in "Extensions supported:" and the closing
// line, in the order they are sent.
std::vector<std::string> FeatureLines(const TFTPServer& server, const TFTPServerContext& session);

}  // namespace qftp
