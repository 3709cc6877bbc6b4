/*
 * Turns path text into "/"-separated paths by plain string work, with no file system lookup and no
 * shared state. ResolvePath first converts backslashes where the rules ask for it, then has
 * ProcessPath join the text to the current directory and resolve ".." in one scan. That order
 * matters, since ProcessPath knows a single delimiter and would take a backslash for part of a
 * name. Custom rules skip both steps.
 */
#include "text/path_processing.h"

#include "text/replace.h"

namespace qftp {

namespace {

bool IsDosLike(TFTPPathProcessing processing) {
  return processing == TFTPPathProcessing::ftppDOS ||
         processing == TFTPPathProcessing::ftpOSDependent;
}

}  // namespace

std::string StripTrailingSeparator(TFTPPathProcessing processing, std::string_view text) {
  if (processing == TFTPPathProcessing::ftppCustom) return std::string(text);
  // back() on an empty view is undefined; empty text goes straight to the "/" below.
  if (!text.empty()) {
    const char last = text.back();
    if (last == '/' || (last == '\\' && IsDosLike(processing))) text.remove_suffix(1);
  }
  return text.empty() ? std::string("/") : std::string(text);
}

std::string ToSlashes(TFTPPathProcessing processing, std::string_view text) {
  std::string out(text);
  if (IsDosLike(processing)) {
    for (char& c : out) {
      if (c == '\\') c = '/';
    }
  }
  return out;
}

std::string ProcessPath(std::string_view base, std::string_view path, char delimiter) {
  // Taken from `path`, not the joined text: ".." on "/a/b" scans to "/a/", and the last step trims
  // it to "/a".
  const bool keep_trailing = path.empty() || path.back() == delimiter;

  std::string work;
  if (!path.empty() && path.front() == delimiter) {
    work = path;
  } else {
    work.reserve(base.size() + 1 + path.size());
    work = base;
    if (!work.empty() && work.back() != delimiter) work += delimiter;
    work += path;
  }

  std::string result;
  result.reserve(work.size());
  // Dots inside a name stay: in "a..b" the result ends in "a", so ".." is not at a segment start.
  const auto at_segment_start = [&] { return result.empty() || result.back() == delimiter; };
  std::size_t i = 0;
  while (i < work.size()) {
    const char c = work[i];
    if (c == delimiter) {
      if (i == 0) {
        result.assign(1, delimiter);
      } else if (result.empty() || result.back() != delimiter) {
        // An empty result gets its delimiter back after ".." removed everything: "/../x" becomes
        // "/x".
        result += delimiter;
      }
      ++i;
    } else if (c == '.' && i + 1 < work.size() && work[i + 1] == '.' && at_segment_start()) {
      // Drop the last segment; with nothing left this stays at the top.
      if (!result.empty()) result.pop_back();
      while (!result.empty() && result.back() != delimiter) result.pop_back();
      // The delimiter after ".." is left to the next round, which drops it when the result already
      // ends in one.
      i += 2;
    } else {
      result += c;
      ++i;
    }
  }

  if (!keep_trailing && result.size() > 1 && result.back() == delimiter) result.pop_back();
  return result;
}

std::string CleanSeparators(std::string_view text) {
  // No pass rescans its own output, so "a///b" leaves as "a//b".
  std::string out = ReplaceAll(text, "//", "/");
  out = ReplaceAll(out, "\\\\", "\\");
  out = ReplaceAll(out, "/\\", "/");
  return ReplaceAll(out, "\\/", "/");
}

std::string ParentToken(TFTPPathProcessing processing) {
  switch (processing) {
    case TFTPPathProcessing::ftppUnix:
      return "../";
    case TFTPPathProcessing::ftppCustom:
      return "..";
    case TFTPPathProcessing::ftppDOS:
    case TFTPPathProcessing::ftpOSDependent:
      break;
  }
  return "..\\";
}

std::string ResolvePath(TFTPPathProcessing processing, std::string_view current_directory,
                        std::string_view text) {
  if (processing == TFTPPathProcessing::ftppCustom) return std::string(text);
  return ProcessPath(current_directory, ToSlashes(processing, text), '/');
}

}  // namespace qftp
