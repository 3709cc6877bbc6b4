// Test helper: runs a test under a UTF-8 collation locale the host has, and
// puts the previous LC_ALL back afterwards.
#pragma once

#include <clocale>
#include <string>

namespace qftp::testing {

class ScopedCollationLocale {
 public:
  ScopedCollationLocale() {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    previous_ = previous != nullptr ? previous : "C";
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        name_ = name;
        return;
      }
    }
    std::setlocale(LC_ALL, "C");
    name_ = "C";
  }
  ~ScopedCollationLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  ScopedCollationLocale(const ScopedCollationLocale&) = delete;
  ScopedCollationLocale& operator=(const ScopedCollationLocale&) = delete;

  const std::string& Name() const { return name_; }

 private:
  std::string previous_;
  std::string name_;
};

}  // namespace qftp::testing
