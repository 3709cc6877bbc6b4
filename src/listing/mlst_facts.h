// The machine-listing facts: their bits in a session's selection, their
// table order, and the OPTS MLST selection rule.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qftp {

// A set of facts, one bit per fact.
using TMlstFacts = std::uint16_t;

// The facts, one bit each: a session's selection (its MlstFacts word) is a
// set of these.
enum TFTPMlstFact : std::uint16_t {
  mlsFactType = 1,
  mlsFactModify = 2,
  mlsFactSize = 4,
  mlsFactPerm = 8,
  mlsFactUnique = 16,
  mlsFactUnixMode = 32,
  mlsFactUnixOwner = 64,
  mlsFactUnixGroup = 128,
  mlsFactCreate = 256,
  mlsFactWindowsLastAccess = 512,
  mlsFactWin32Ea = 1024,
};

// What a new session selects.
inline constexpr TMlstFacts kDefaultMlstFacts = mlsFactType | mlsFactModify | mlsFactSize;

// The optional facts a server offers (its MLSDFacts setting), one bit each.
enum TMLSDFact : std::uint16_t {
  mlsdUniqueID = 1,
  mlsdPerms = 2,
  mlsdUnixModes = 4,
  mlsdUnixOwner = 8,
  mlsdUnixGroup = 16,
  mlsdFileCreationTime = 32,
  mlsdFileLastAccessTime = 64,
  mlsdWin32Attributes = 128,
};

struct TMlstFactInfo {
  std::string_view Name;         // as written in a fact line and by OPTS MLST
  std::string_view FeatureName;  // as FEAT's MLST line writes it
  TMlstFacts Bit;
  std::uint16_t Offer;  // the offer bit the fact needs; 0: always offered
};

// Every fact, in table order: the order FEAT and OPTS MLST name them in,
// and the order of a fact line except that a line writes "type" first.
inline constexpr std::array<TMlstFactInfo, 11> kMlstFactTable{{
    {"size", "size", mlsFactSize, 0},
    {"type", "Type", mlsFactType, 0},
    {"perm", "Perm", mlsFactPerm, mlsdPerms},
    {"create", "Create", mlsFactCreate, mlsdFileCreationTime},
    {"modify", "Modify", mlsFactModify, 0},
    {"UNIX.mode", "UNIX.mode", mlsFactUnixMode, mlsdUnixModes},
    {"UNIX.owner", "UNIX.owner", mlsFactUnixOwner, mlsdUnixOwner},
    {"UNIX.group", "UNIX.group", mlsFactUnixGroup, mlsdUnixGroup},
    {"unique", "Unique", mlsFactUnique, mlsdUniqueID},
    {"windows.lastaccesstime", "Windows.lastaccesstime", mlsFactWindowsLastAccess,
     mlsdFileLastAccessTime},
    {"win32.ea", "Win32.ea", mlsFactWin32Ea, mlsdWin32Attributes},
}};

struct TMlstOptsResult {
  bool Valid = false;  // false: the options held a blank, the selection stays
  TMlstFacts Facts = 0;
  std::string ReplyText;  // the 200 text when Valid
};

// OPTS MLST with `options` (the text after "MLST"), for a server offering
// `offer`: the facts named (any letter case, ";"-separated) that the server
// offers; unknown, empty and unoffered names are ignored.
TMlstOptsResult SelectMlstFacts(std::string_view options, std::uint16_t offer);

}  // namespace qftp
