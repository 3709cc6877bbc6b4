/*
 * Derives the extensions to announce from the server's assigned events and settings and from the
 * session's state. FeatureLines calls the feature function of each registered handler that has
 * one, and these append to one shared vector. It then adds the wordless lines, sorts, and puts the
 * compliance line at the end. The feature functions take the server and session as const and leave
 * the order of lines to the sort.
 */
#include "commands/feature_list.h"

#include <algorithm>

#include "commands/service_rules.h"
#include "control/ftp_server.h"
#include "listing/mlst_facts.h"
#include "platform/net/connection.h"
#include "transfer/listing_builder.h"

namespace qftp {

namespace {

bool Listing(const FeatureQuery& query) {
  return bool(query.server.OnListDirectory);
}

// The lines no command word owns.
struct WordlessFeature {
  const char* line;
  bool (*offered)(const TFTPServer&);
};

// Lambdas without captures convert to plain function pointers, which lets the table be constexpr.
// TVFS tells clients that paths form a slash-separated tree, so it is withheld when path
// processing is custom.
constexpr WordlessFeature kWordless[] = {
    {"TVFS",
     [](const TFTPServer& s) { return s.PathProcessing != TFTPPathProcessing::ftppCustom; }},
    // Names on the wire are UTF-8 on every host.
    {"UTF8", [](const TFTPServer&) { return true; }},
};

// Always the last line.
constexpr char kCompliance[] = "Compliance Level: 20020901 (IETF mlst-16)";

}  // namespace

namespace features {

void Word(const FeatureQuery& query, std::vector<std::string>& lines) {
  if (query.served) lines.emplace_back(query.word);
}

void WordOverRange(const FeatureQuery& query, std::vector<std::string>& lines) {
  // A word "XCRC" would give "XCRC filename;start;end".
  if (query.served) lines.push_back(std::string(query.word) + " filename;start;end");
}

void WordWithListing(const FeatureQuery& query, std::vector<std::string>& lines) {
  // Asks for the listing event directly and does not look at query.served.
  if (Listing(query)) lines.emplace_back(query.word);
}

void LongListing(const FeatureQuery& query, std::vector<std::string>& lines) {
  if (!Listing(query)) return;
  // The switch letters join on without a space: a word "LIST" gives "LIST -laT" with the Unix
  // options allowed and "LIST -l" without.
  lines.push_back(std::string(query.word) + " -l" +
                  (UnixListingOptionsAllowed(query.session) ? "aT" : ""));
}

void MlstFacts(const FeatureQuery& query, std::vector<std::string>& lines) {
  if (Listing(query)) lines.push_back(MlstFactsLine(query.server, query.session));
}

// Also with TLS off, as long as a certificate is attached.
void Auth(const FeatureQuery& query, std::vector<std::string>& lines) {
  const TFTPServer& server = query.server;
  // With implicit TLS the connection is encrypted from its first byte, which leaves nothing for
  // AUTH to start.
  if (server.TLSCapable() && server.UseTLS() != TUseTLS::utUseImplicitTLS) {
    lines.emplace_back("AUTH TLS;AUTH TLS-C;SSL;TLS-P;");
  }
}

void Clnt(const FeatureQuery& query, std::vector<std::string>& lines) {
  if (query.server.OnClientID) lines.emplace_back(query.word);
}

void Comb(const FeatureQuery& query, std::vector<std::string>& lines) {
  if (query.served) lines.emplace_back("COMB target;source_list");
}

// CPSV names an IPv4 address and port only.
void Cpsv(const FeatureQuery& query, std::vector<std::string>& lines) {
  if (query.served && !query.session.Connection().IsIPv6()) lines.emplace_back(query.word);
}

void Mdtm(const FeatureQuery& query, std::vector<std::string>& lines) {
  if (!query.served) return;
  lines.emplace_back("MDTM");
  if (query.server.OnSetModifiedTime) lines.emplace_back("MDTM YYYYMMDDHHMMSS filename");
}

void Mfct(const FeatureQuery& query, std::vector<std::string>& lines) {
  if (query.server.OnSetCreationTime) lines.emplace_back(query.word);
}

void Mff(const FeatureQuery& query, std::vector<std::string>& lines) {
  const TFTPServer& server = query.server;
  // Facts are collected first so that no bare "MFF" goes out when none applies. With only
  // OnSiteCHMOD and OnSiteCHGRP assigned, and modified times not served, the line is "MFF
  // Unix.mode;Unix.group;".
  std::string facts;
  if (server.OnSetCreationTime) facts += "Create;";
  if (ModifiedTimeServed(server)) facts += "Modify;";
  if (server.OnSiteCHMOD) facts += "Unix.mode;";
  if (server.OnSiteCHOWN) facts += "Unix.owner;";
  if (server.OnSiteCHGRP) facts += "Unix.group;";
  if (server.OnSiteUTIME) facts += "Windows.lastaccesstime;";
  if (server.OnSetATTRIB) facts += "Win32.ea;";
  if (!facts.empty()) lines.push_back("MFF " + facts);
}

void ModeZ(const FeatureQuery& query, std::vector<std::string>& lines) {
  if (query.server.HasCompressor) lines.emplace_back("MODE Z");
}

void RestStream(const FeatureQuery&, std::vector<std::string>& lines) {
  lines.emplace_back("REST STREAM");
}

void Site(const FeatureQuery& query, std::vector<std::string>& lines) {
  const TFTPServer& server = query.server;
  // ZONE depends on no event, so there is always a line, and each later name can bring its own
  // leading semicolon. DOS format with only OnSiteUMASK assigned gives "SITE ZONE;UMASK;DIRSTYLE".
  // The names stay in this order, since the later sort moves whole lines only.
  std::string site = "SITE ZONE";
  if (server.OnSetATTRIB) site += ";ATTRIB";
  if (server.OnSiteUMASK) site += ";UMASK";
  if (server.OnSiteCHMOD) site += ";CHMOD";
  if (server.DirFormat == TFTPDirFormat::ftpdfDOS) site += ";DIRSTYLE";
  if (server.OnSiteUTIME || server.OnSetModifiedTime) site += ";UTIME";
  if (server.OnSiteCHOWN) site += ";CHOWN";
  if (server.OnSiteCHGRP) site += ";CHGRP";
  lines.push_back(site);
}

// Announced with a file system attached too, though SIZE itself answers
// only through its event.
void Size(const FeatureQuery& query, std::vector<std::string>& lines) {
  if (query.server.OnGetFileSize || query.server.HasFileSystem()) lines.emplace_back(query.word);
}

}  // namespace features

std::string MlstFactsLine(const TFTPServer& server, const TFTPServerContext& session) {
  std::string line = "MLST ";
  for (const TMlstFactInfo& fact : kMlstFactTable) {
    // Two masks are at work. The server's MLSDFacts decides whether a fact is listed, and an Offer
    // of 0 means it is listed regardless. The session's MlstFacts decides only the star, so a fact
    // the session selected but the server does not offer is still left out.
    if (fact.Offer != 0 && (server.MLSDFacts & fact.Offer) == 0) continue;
    line += fact.FeatureName;
    line += (session.Listing.MlstFacts & fact.Bit) != 0 ? "*;" : ";";
  }
  return line;
}

std::vector<std::string> FeatureLines(const TFTPServer& server, const TFTPServerContext& session) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < server.CommandHandlers.Count(); ++i) {
    const TCommandHandler& handler = server.CommandHandlers[i];
    // A handler without a feature function adds nothing; one with a function may add no line, one
    // or several.
    if (handler.Features) handler.Features(server, session, lines);
  }
  for (const WordlessFeature& feature : kWordless) {
    if (feature.offered(server)) lines.emplace_back(feature.line);
  }
  // Sorting comes before the compliance line is added, because that line would otherwise land
  // among the others: "Compliance" sorts ahead of "MDTM".
  std::sort(lines.begin(), lines.end());
  lines.emplace_back(kCompliance);
  return lines;
}

}  // namespace qftp
