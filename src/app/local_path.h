// Mapping of processed FTP paths onto the storage root.
//
// The engine hands the window processed paths ("/"-separated, built from the
// session's current directory, see text/path_processing.h). The window
// keeps every file below one folder, the storage root, and maps each such
// path to a path below it. The local separator is the host's: "/" on Linux,
// "\" on Windows, where "/" inside a name is read as a separator as well.
//
// Security: no mapped path may leave the storage root. Processed paths never
// hold a ".." segment, but the joins below refuse one anyway (and a NUL
// byte, which the host would silently cut at), and check the joined result
// lexically as a last line of defence. A refused path means "not found" to
// the handlers. Symbolic links inside the root are the operator's business.
//
// All functions are pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qftp {

// The local path, relative to the storage root, of a processed path:
//   1. every "./" becomes "/" (one left-to-right pass);
//   2. "//" becomes "/", twice (so runs of up to four collapse to one);
//   3. one leading "/" is removed;
//   4. the remaining "/" become the host's separator.
// Examples (Linux): "./sub" -> "sub", "/sub/f.txt" -> "sub/f.txt", "./a/./b" -> "a/b",
// "/" -> "" (the root itself), "." -> ".".
std::string ToLocalPath(std::string_view path);

// The FTP path, as a client names it, of `relative`, a path relative to the
// storage root in the host's spelling: "/" followed by its segments joined
// by "/" ("" -> "/", "sub/f.txt" -> "/sub/f.txt"). For replies, which never
// show where the storage lies.
std::string FtpPathOf(std::string_view relative);

// `root` followed directly by `relative`, a mapped path (ToLocalPath) or a
// processed path used unmapped, with its separators in the host's spelling.
// `root` is absolute and ends in a separator (one is added when missing).
// Returns nullopt, to be treated as "not found", when `relative` holds a NUL
// byte, a ".." segment or a character the host gives a meaning of its own in
// names (":" on Windows), or when the result would not be inside `root`
// (IsInsideRoot).
std::optional<std::string> JoinUnderRoot(std::string_view root, std::string_view relative);

// JoinUnderRoot(root, ToLocalPath(processed_path)).
std::optional<std::string> MapToStorage(std::string_view root, std::string_view processed_path);

// Whether `full` names `root` itself or something below it, judged on the
// text alone after resolving "." and ".." segments and runs of "/" in both.
// Both must be absolute; anything else, or a ".." above "/", is outside.
bool IsInsideRoot(std::string_view root, std::string_view full);

}  // namespace qftp
