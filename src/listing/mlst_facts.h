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

// Bits of a fact selection (the session's MlstFacts word).
inline constexpr TMlstFacts kFactType = 0x1;
inline constexpr TMlstFacts kFactModify = 0x2;
inline constexpr TMlstFacts kFactSize = 0x4;
inline constexpr TMlstFacts kFactPerm = 0x8;
inline constexpr TMlstFacts kFactUnique = 0x10;
inline constexpr TMlstFacts kFactUnixMode = 0x20;
inline constexpr TMlstFacts kFactUnixOwner = 0x40;
inline constexpr TMlstFacts kFactUnixGroup = 0x80;
inline constexpr TMlstFacts kFactCreate = 0x100;
inline constexpr TMlstFacts kFactLastAccess = 0x200;
inline constexpr TMlstFacts kFactWin32Ea = 0x400;

// What a new session selects.
inline constexpr TMlstFacts kDefaultMlstFacts = kFactType | kFactModify | kFactSize;

// Bits of the server's offer of optional facts (its MLSDFacts setting).
inline constexpr std::uint16_t kOfferUniqueId = 1;
inline constexpr std::uint16_t kOfferPerms = 2;
inline constexpr std::uint16_t kOfferUnixModes = 4;
inline constexpr std::uint16_t kOfferUnixOwner = 8;
inline constexpr std::uint16_t kOfferUnixGroup = 16;
inline constexpr std::uint16_t kOfferCreationTime = 32;
inline constexpr std::uint16_t kOfferLastAccessTime = 64;
inline constexpr std::uint16_t kOfferWin32Attributes = 128;

struct TMlstFactInfo {
  std::string_view Name;  // as written in a fact line
  TMlstFacts Bit;
  std::uint16_t Offer;  // the offer bit the fact needs; 0: always offered
};

// Every fact, in table order: the order OPTS MLST names them in, and the
// order of a fact line except that a line writes "type" first.
inline constexpr std::array<TMlstFactInfo, 11> kMlstFactTable{{
    {"size", kFactSize, 0},
    {"type", kFactType, 0},
    {"perm", kFactPerm, kOfferPerms},
    {"create", kFactCreate, kOfferCreationTime},
    {"modify", kFactModify, 0},
    {"UNIX.mode", kFactUnixMode, kOfferUnixModes},
    {"UNIX.owner", kFactUnixOwner, kOfferUnixOwner},
    {"UNIX.group", kFactUnixGroup, kOfferUnixGroup},
    {"unique", kFactUnique, kOfferUniqueId},
    {"windows.lastaccesstime", kFactLastAccess, kOfferLastAccessTime},
    {"win32.ea", kFactWin32Ea, kOfferWin32Attributes},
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
