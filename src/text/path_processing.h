// Path processing of the engine: how a client's path argument becomes the
// processed path handed to the owner's events.
//
// Processed paths use "/" as their only separator. They are built from the
// session's current directory; ".." removes the last segment but never climbs
// above the top, and single "." segments are kept as they are. Everything
// here is pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace qftp {

// The server setting that chooses the rules below. TFTPPathProcessing::ftpOSDependent behaves
// exactly as TFTPPathProcessing::ftppDOS whatever the host system.
enum class TFTPPathProcessing { ftppDOS, ftppUnix, ftpOSDependent, ftppCustom };

// The text without one trailing separator ("/", and for DOS rules also a
// backslash); "/" when that leaves nothing. Custom rules: unchanged, also
// when empty.
std::string StripTrailingSeparator(TFTPPathProcessing processing, std::string_view text);

// DOS rules: every backslash becomes "/". Unix and custom rules: unchanged.
std::string ToSlashes(TFTPPathProcessing processing, std::string_view text);

// Combines `path` with `base` (ignored when `path` begins with the
// delimiter) and normalises the result: runs of delimiters collapse, ".."
// removes the last segment and never climbs above the top (a segment that
// merely begins with "..", such as "..x", counts as ".." followed by "x"),
// "." segments stay, and a trailing delimiter survives only when `path` had
// one, was empty, or the result is the lone delimiter.
std::string ProcessPath(std::string_view base, std::string_view path, char delimiter = '/');

// Reduces doubled and mixed separators ("//", "\\\\", "/\\", "\\/") in four
// single left-to-right passes.
std::string CleanSeparators(std::string_view text);

// The argument that stands for the parent folder: "..\\" for DOS rules,
// "../" for Unix rules. Custom rules resolve ".." through the owner's own
// processing, which is the caller's; this returns ".." for them.
std::string ParentToken(TFTPPathProcessing processing);

// The processed path of `text` relative to `current_directory`:
// ProcessPath(current_directory, ToSlashes(text), '/'). Custom rules hand the
// text to the owner's own processing, which is the caller's; this returns
// the text unchanged for them.
std::string ResolvePath(TFTPPathProcessing processing, std::string_view current_directory,
                        std::string_view text);

}  // namespace qftp
