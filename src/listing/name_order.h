// The order in which listings show their entries.
//
// Both functions read the process's LC_COLLATE locale (set once at program
// start); they are safe to call from any thread as long as nobody changes the
// locale meanwhile.
#pragma once

#include <string>

namespace qftp {

// Case-sensitive collation of the host locale: negative when `a` sorts before
// `b`, zero when they collate equal, positive otherwise. Names end at their
// first NUL.
int CollateCompare(const char* a, const char* b);
inline int CollateCompare(const std::string& a, const std::string& b) {
  return CollateCompare(a.c_str(), b.c_str());
}

// True when an entry whose final name component is `a` belongs before one
// whose final component is `b`: names beginning with "." come first ("."
// ahead of ".."), then the rest in collation order.
//
// This is a strict weak ordering whenever the locale's collation is one and
// collates "." before ".." (every locale a host ships does: "." is a proper
// prefix of ".."), so a stable sort with it yields the same order as a
// stable exchange sort would. Takes NUL-terminated names, so that a sort
// can compare final components in place, at the end of the full names.
bool NameBefore(const char* a, const char* b);

// The same order three-way: negative when `a` belongs before `b`, positive
// when after, zero when neither (NameBefore is false both ways).
int NameCompare(const char* a, const char* b);
inline bool NameBefore(const std::string& a, const std::string& b) {
  return NameBefore(a.c_str(), b.c_str());
}

}  // namespace qftp
