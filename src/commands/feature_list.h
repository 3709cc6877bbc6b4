// The feature lines FEAT announces. Each command word's row in the command
// table names the function that gives its lines (features::...); FEAT
// walks the registered words and adds the few lines no word owns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qftp {

class TFTPServer;
class TFTPServerContext;

// What a row's feature function is asked about.
struct FeatureQuery {
  const TFTPServer& server;
  const TFTPServerContext& session;
  // The row's command word.
  std::string_view word;
  // Whether the server serves that word (CommandServed).
  bool served;
};
using FeatureLinesOf = void (*)(const FeatureQuery& query, std::vector<std::string>& lines);

namespace features {

// The word itself, while it is served.
void Word(const FeatureQuery& query, std::vector<std::string>& lines);
// "<word> filename;start;end", while it is served (the checksums).
void WordOverRange(const FeatureQuery& query, std::vector<std::string>& lines);
// The word, while a listing event is assigned (MLSD).
void WordWithListing(const FeatureQuery& query, std::vector<std::string>& lines);
// "<word> -l" with the session's Unix options, while a listing event is
// assigned (LIST, STAT).
void LongListing(const FeatureQuery& query, std::vector<std::string>& lines);
// The machine-listing facts (MLST), while a listing event is assigned.
void MlstFacts(const FeatureQuery& query, std::vector<std::string>& lines);
void Auth(const FeatureQuery& query, std::vector<std::string>& lines);
void Clnt(const FeatureQuery& query, std::vector<std::string>& lines);
void Comb(const FeatureQuery& query, std::vector<std::string>& lines);
void Cpsv(const FeatureQuery& query, std::vector<std::string>& lines);
void Mdtm(const FeatureQuery& query, std::vector<std::string>& lines);
void Mfct(const FeatureQuery& query, std::vector<std::string>& lines);
void Mff(const FeatureQuery& query, std::vector<std::string>& lines);
void ModeZ(const FeatureQuery& query, std::vector<std::string>& lines);
void RestStream(const FeatureQuery& query, std::vector<std::string>& lines);
void Site(const FeatureQuery& query, std::vector<std::string>& lines);
void Size(const FeatureQuery& query, std::vector<std::string>& lines);

}  // namespace features

// "MLST " and every offered fact, each followed by "*;" when the session has
// it selected, else by ";".
std::string MlstFactsLine(const TFTPServer& server, const TFTPServerContext& session);

// The lines between the lead-in "Extensions supported:" and the closing
// line, in the order they are sent: ASCII order, the compliance line last.
std::vector<std::string> FeatureLines(const TFTPServer& server, const TFTPServerContext& session);

}  // namespace qftp
