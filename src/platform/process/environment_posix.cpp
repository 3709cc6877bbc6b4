/*
 * Looks up one environment variable through getenv, keeping empty distinct from unset.
 */
#include <cstdlib>

#include "platform/process/environment.h"

namespace qftp::platform {

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied, because a later setenv may invalidate getenv's pointer.
  return std::string(value);
}

}  // namespace qftp::platform
