// Reading a profile (INI) file with the rules of the Windows profile-string
// reader: the one way the program reads its settings file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qftp::platform {

// Longest value handed out; longer values are cut to this many bytes.
inline constexpr std::size_t kMaxProfileValueLength = 2047;

// Only this much of a file is read; the rest is ignored. A settings file is a
// few hundred bytes, so this only keeps a wrong path (a device, a huge file)
// from costing unbounded time and memory.
inline constexpr std::size_t kMaxProfileFileBytes = 16 * 1024 * 1024;

// An immutable, parsed profile file. Safe to read from several threads.
//
// Rules:
// - "[name]" starts a section (blanks inside the brackets are trimmed);
//   "key=value" lines belong to the section above them; lines before the
//   first section, lines starting with ";" (after leading blanks) and lines
//   that are neither are ignored.
// - Section and key names match ignoring ASCII letter case.
// - Blanks around keys and values are trimmed; a value wholly enclosed in
//   double quotes loses them; a value ends at a NUL byte and is cut at
//   kMaxProfileValueLength bytes.
// - Only the first matching section is searched, and the first matching key
//   in it wins.
// - LF, CR LF and a bare CR all end a line; a leading UTF-8 byte-order mark
//   is skipped.
// Every read scans the text once, so its work is linear in the file's size;
// binary content never fails.
class ProfileFile {
 public:
  ProfileFile() = default;

  // Reads and parses the file. A missing or unreadable file gives an empty
  // profile, in which every value reads as "".
  static ProfileFile Load(const std::string& path);

  // Profile text already in memory (the same rules as Load).
  static ProfileFile FromText(std::string_view text);

  // The value of `key` in `section`, or "" when the section or key is missing.
  std::string ReadString(std::string_view section, std::string_view key) const;

  // As ReadString, but nullopt when the section or key is missing, so that a
  // key given with an empty value can mean something else than its absence.
  std::optional<std::string> FindString(std::string_view section, std::string_view key) const;

 private:
  explicit ProfileFile(std::string text) : text_(std::move(text)) {}

  std::string text_;  // the file's bytes, at most kMaxProfileFileBytes
};

}  // namespace qftp::platform
