// Bare names (NLST) and machine-listing fact lines (MLSD, MLST).
#include <array>
#include <cstdio>

#include "listing/date_parts.h"
#include "listing/list_output.h"
#include "listing/list_paths.h"

namespace qftp {

namespace {

// The fact time form: YYYYMMDDHHMMSS, then ".mmm" when there are milliseconds.
std::string FactTime(TDateTime utc) {
  // The parts are printed as they decode, with no zone shift, so the caller has to pass a time
  // already in UTC.
  const TDateParts p = DecodeDateTime(utc);
  char text[32];
  int length = std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", p.Year, p.Month, p.Day,
                             p.Hour, p.Minute, p.Second);
  // A whole second gets no fraction; 7 ms is written as ".007", so the digits read as thousandths.
  if (p.Millisecond != 0) {
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%03d",
                            p.Millisecond);
  }
  return std::string(text, static_cast<std::size_t>(length));
}

// The whole stored name is compared, not its final component: ".." gives "pdir", while "sub/.."
// gives plain "dir". Links to directories give "dir" whatever their name.
std::string TypeFact(const TFTPListOutputItem& item) {
  using enum EntryKind;
  switch (item.Kind) {
    case ekDirectory:
      if (item.Name() == "..") return "pdir";
      if (item.Name() == ".") return "cdir";
      return "dir";
    case ekSymLinkDir:
      // A link is shown as what it leads to: clients then walk into it.
      return "dir";
    case ekFile:
    case ekSymLink:
      break;
  }
  return "file";
}

// One class's three permission letters as mode bits; `special` is the class's
// set-id or sticky bit, set by `special_exec` (with execute) or
// `special_only` (without) in the execute place.
unsigned ClassMode(const std::string& letters, std::string_view fallback, unsigned shift,
                   unsigned special, char special_exec, char special_only, unsigned& specials) {
  // The fallback replaces only an empty string. A shorter one is read as far as it goes, hence the
  // size checks: "r" alone gives mode 4.
  const std::string_view used = letters.empty() ? fallback : std::string_view(letters);
  unsigned mode = 0;
  if (used.size() > 0 && used[0] == 'r') mode |= 4;
  if (used.size() > 1 && used[1] == 'w') mode |= 2;
  if (used.size() > 2) {
    const char exec = used[2];
    // Lowercase and uppercase differ only in the execute bit: "r-s" gives 5 and sets the special
    // bit, "r-S" gives 4 and sets the same bit.
    if (exec == 'x' || exec == special_exec) mode |= 1;
    if (exec == special_exec || exec == special_only) specials |= special;
  }
  return mode << shift;
}

// Builds the four octal digits from the same permission defaults as the long Unix line. With no
// permissions set, a file or directory gives 0664 and either kind of link 0775.
std::string UnixModeFact(const TFTPListOutputItem& item) {
  const bool link = item.Kind == EntryKind::ekSymLink || item.Kind == EntryKind::ekSymLinkDir;
  const std::string_view owner_default = link ? "rwx" : "rw-";
  const std::string_view other_default = link ? "r-x" : "r--";
  unsigned specials = 0;
  // The three calls may run in any order: each ORs a different bit into `specials`, and that is
  // read only in the later statement. The shifts 6, 3 and 0 give each class its own octal digit.
  const unsigned mode = ClassMode(item.OwnerPerms, owner_default, 6, 4, 's', 'S', specials) |
                        ClassMode(item.GroupPerms, owner_default, 3, 2, 's', 'S', specials) |
                        ClassMode(item.OtherPerms, other_default, 0, 1, 't', 'T', specials);
  char text[8];
  std::snprintf(text, sizeof text, "%u%u%u%u", specials, mode >> 6 & 7, mode >> 3 & 7, mode & 7);
  return text;
}

// The order a fact line writes the facts in: "type" first, since some
// clients misread a line that begins with "size="; then the others in table
// order.
constexpr std::array<TMlstFactInfo, kMlstFactTable.size()> FactLineOrder() {
  // Two passes over the table keep the relative order of the other facts; a sort by bit value
  // could change it.
  std::array<TMlstFactInfo, kMlstFactTable.size()> order{};
  std::size_t next = 0;
  for (const TMlstFactInfo& fact : kMlstFactTable) {
    if (fact.Bit == mlsFactType) order[next++] = fact;
  }
  for (const TMlstFactInfo& fact : kMlstFactTable) {
    if (fact.Bit != mlsFactType) order[next++] = fact;
  }
  return order;
}

constexpr std::array<TMlstFactInfo, kMlstFactTable.size()> kFactLineOrder = FactLineOrder();

}  // namespace

// Must give the same text as the direct path in WriteDirectory, which appends FinalComponent of
// the entry's path without calling this.
std::string TFTPListOutput::NameLine(const TFTPListOutputItem& item) const {
  return std::string(FinalComponent(item.Name()));
}

std::string TFTPListOutput::FactLine(const TFTPListOutputItem& item, TMlstFacts facts) const {
  // With no facts asked for, the line is the bare name, without the space that otherwise precedes
  // it.
  if (facts == 0) return item.Name();
  // Worked out ahead of the loop because both the owner fact and the group fact can need it.
  const std::string owner = item.OwnerName.empty() ? "root" : item.OwnerName.str();
  std::string line;
  for (const TMlstFactInfo& fact : kFactLineOrder) {
    if ((facts & fact.Bit) == 0) continue;
    std::string value;
    switch (fact.Bit) {
      case mlsFactSize:
        value = std::to_string(item.FileSize);
        break;
      case mlsFactType:
        value = TypeFact(item);
        break;
      case mlsFactPerm:
        // An empty value is still written, as the fact's name followed by "=;", unlike the unique
        // fact, which is left out when empty.
        value = item.PermFact;
        break;
      case mlsFactCreate:
        // Inside the switch, `continue` moves on to the next fact, so an unknown time leaves out
        // the name as well as the value.
        if (item.CreateTimeUtc == 0 && item.CreateTime == 0) continue;
        // The stored UTC time wins. Only a local time needs the offset source, so only then can
        // its exception come out of here.
        value =
            FactTime(item.CreateTimeUtc != 0 ? item.CreateTimeUtc : LocalToUtc(item.CreateTime));
        break;
      case mlsFactModify:
      case mlsFactWindowsLastAccess:
        // Both facts carry the modification time; the item has no separate access time.
        if (item.ModTimeUtc == 0 && item.ModTime == 0) continue;
        value = FactTime(item.ModTimeUtc != 0 ? item.ModTimeUtc : LocalToUtc(item.ModTime));
        break;
      case mlsFactUnixMode:
        value = UnixModeFact(item);
        break;
      case mlsFactUnixOwner:
        value = owner;
        break;
      case mlsFactUnixGroup:
        // Falls back in two steps: the group's name, then the owner's, then "root" through
        // `owner`.
        value = item.GroupName.empty() ? owner : item.GroupName.str();
        break;
      case mlsFactUnique:
        if (item.UniqueId.empty()) continue;
        value = item.UniqueId;
        break;
      case mlsFactWin32Ea: {
        char hex[16];
        // Zero-padded to eight hex digits, so 0x20 becomes "0x00000020"; with the terminator that
        // is 11 characters, within the buffer.
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(item.WinAttributes));
        value = hex;
        break;
      }
      default:
        continue;
    }
    line += fact.Name;
    line += '=';
    line += value;
    line += ';';
  }
  // The space ends the facts and is written even when each one was skipped. The name follows as
  // stored, path included, not cut to its final component as in the other line styles.
  line += ' ';
  line += item.Name();
  return line;
}

}  // namespace qftp
