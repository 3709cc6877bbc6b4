#include "platform/files/profile_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "text/ascii.h"

namespace qftp::platform {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool IsLineEnd(char c) {
  return c == '\n' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The value as the reader hands it out; `raw` is everything after the "=".
std::string CleanValue(std::string_view raw) {
  // A C-string reader ends the value at a NUL byte.
  raw = raw.substr(0, raw.find('\0'));
  raw = Trim(raw);
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
  }
  return std::string(raw.substr(0, kMaxProfileValueLength));
}

// If `line` is a section header, its trimmed name. Like the Windows reader,
// the name runs to the last "]" of the line; a "[" without one is not a header.
bool SectionName(std::string_view line, std::string_view& name) {
  if (line.empty() || line.front() != '[') return false;
  const std::size_t close = line.rfind(']');
  if (close == std::string_view::npos) return false;
  name = Trim(line.substr(1, close - 1));
  return true;
}

}  // namespace

namespace {

// The path as the host's file API takes it: Windows reads a narrow path in
// the ANSI code page, so the UTF-8 name goes through the wide API there;
// Linux takes the bytes as they are.
std::filesystem::path HostPath(const std::string& path) {
#ifdef _WIN32
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
#else
  return std::filesystem::path(path);
#endif
}

}  // namespace

ProfileFile ProfileFile::Load(const std::string& path) {
  std::ifstream in(HostPath(path), std::ios::binary);
  if (!in) return ProfileFile();
  std::string text;
  char chunk[64 * 1024];
  while (text.size() < kMaxProfileFileBytes) {
    const std::size_t want = std::min(sizeof chunk, kMaxProfileFileBytes - text.size());
    in.read(chunk, static_cast<std::streamsize>(want));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return ProfileFile(std::move(text));
}

ProfileFile ProfileFile::FromText(std::string_view text) {
  return ProfileFile(std::string(text.substr(0, kMaxProfileFileBytes)));
}

std::string ProfileFile::ReadString(std::string_view section, std::string_view key) const {
  return FindString(section, key).value_or("");
}

std::optional<std::string> ProfileFile::FindString(std::string_view section,
                                                   std::string_view key) const {
  std::string_view rest = text_;
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());

  bool in_section = false;
  while (!rest.empty()) {
    const auto end = std::find_if(rest.begin(), rest.end(), IsLineEnd);
    const std::size_t length = static_cast<std::size_t>(end - rest.begin());
    std::string_view line = rest.substr(0, length);
    rest.remove_prefix(std::min(rest.size(), length + 1));

    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == ';') continue;

    std::string_view name;
    if (SectionName(line, name)) {
      // Only the first section of that name is searched.
      if (in_section) return std::nullopt;
      in_section = EqualsIgnoreCase(name, section);
      continue;
    }
    if (!in_section) continue;

    const std::size_t equals = line.find('=');
    const std::string_view line_key = Trim(line.substr(0, equals));
    if (!EqualsIgnoreCase(line_key, key)) continue;
    if (equals == std::string_view::npos) return std::string();
    return CleanValue(line.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace qftp::platform
