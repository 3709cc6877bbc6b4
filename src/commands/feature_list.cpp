#include "commands/feature_list.h"

#include <cstdint>

#include "control/ftp_server.h"
#include "listing/mlst_facts.h"
#include "platform/connection.h"
#include "transfer/listing_builder.h"

namespace qftp {

namespace {

bool AnyTLS(const TFTPServer& server) {
  return server.UseTLS() != TUseTLS::utNoTLSSupport;
}

}  // namespace

std::string MlstFactsLine(const TFTPServer& server, const TFTPServerContext& session) {
  std::string line = "MLST ";
  for (const TMlstFactInfo& fact : kMlstFactTable) {
    if (fact.Offer != 0 && (server.MLSDFacts & fact.Offer) == 0) continue;
    line += fact.FeatureName;
    line += (session.Listing.MlstFacts & fact.Bit) != 0 ? "*;" : ";";
  }
  return line;
}

std::vector<std::string> FeatureLines(const TFTPServer& server, const TFTPServerContext& session) {
  const bool file_system = server.HasFileSystem();
  const bool listing = bool(server.OnListDirectory);
  const std::string listing_options = UnixListingOptionsAllowed(session) ? "aT" : "";
  std::vector<std::string> lines;
  auto add = [&lines](bool condition, std::string line) {
    if (condition) lines.push_back(std::move(line));
  };

  add(server.TLSCapable() && server.UseTLS() != TUseTLS::utUseImplicitTLS,
      "AUTH TLS;AUTH TLS-C;SSL;TLS-P;");
  add(AnyTLS(server), "CCC");
  add(bool(server.OnClientID), "CLNT");
  add(server.OnCombineFiles || file_system, "COMB target;source_list");
  add(AnyTLS(server) && !session.Connection().IsIPv6(), "CPSV");
  add(true, "EPRT");
  add(true, "EPSV");
  add(listing, "LIST -l" + listing_options);
  const bool file_date = server.OnGetFileDate || file_system;
  add(file_date, "MDTM");
  add(file_date && server.OnSetModifiedTime, "MDTM YYYYMMDDHHMMSS filename");
  add(bool(server.OnSetCreationTime), "MFCT");

  std::string mff_facts;
  if (server.OnSetCreationTime) mff_facts += "Create;";
  if (server.OnSetModifiedTime || file_system) mff_facts += "Modify;";
  if (server.OnSiteCHMOD) mff_facts += "Unix.mode;";
  if (server.OnSiteCHOWN) mff_facts += "Unix.owner;";
  if (server.OnSiteCHGRP) mff_facts += "Unix.group;";
  if (server.OnSiteUTIME) mff_facts += "Windows.lastaccesstime;";
  if (server.OnSetATTRIB) mff_facts += "Win32.ea;";
  add(!mff_facts.empty(), "MFF " + mff_facts);

  add(server.OnSetModifiedTime || file_system, "MFMT");
  add(listing, "MLSD");
  add(listing, MlstFactsLine(server, session));
  add(server.HasCompressor, "MODE Z");
  add(AnyTLS(server), "PBSZ");
  add(AnyTLS(server), "PROT");
  add(true, "REST STREAM");

  std::string site = "SITE ZONE";
  if (server.OnSetATTRIB) site += ";ATTRIB";
  if (server.OnSiteUMASK) site += ";UMASK";
  if (server.OnSiteCHMOD) site += ";CHMOD";
  if (server.DirFormat == TFTPDirFormat::ftpdfDOS) site += ";DIRSTYLE";
  if (server.OnSiteUTIME || server.OnSetModifiedTime) site += ";UTIME";
  if (server.OnSiteCHOWN) site += ";CHOWN";
  if (server.OnSiteCHGRP) site += ";CHGRP";
  add(true, site);

  add(server.OnGetFileSize || file_system, "SIZE");
  add(true, "SPSV");
  add(AnyTLS(server), "SSCN");
  add(listing, "STAT -l" + listing_options);
  add(server.PathProcessing != TFTPPathProcessing::ftppCustom, "TVFS");
  const bool checksums = server.OnCRCFile || file_system;
  add(checksums, "XCRC filename;start;end");
  add(checksums, "XMD5 filename;start;end");
  add(true, "Compliance Level: 20020901 (IETF mlst-16)");
  return lines;
}

}  // namespace qftp
