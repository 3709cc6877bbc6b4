// The process's environment variables, read-only.
#pragma once

#include <optional>
#include <string>

namespace qftp::platform {

// The value of the environment variable `name`; nullopt when it is not set.
// Meant for start-up, before any thread could change the environment.
std::optional<std::string> EnvironmentValue(const std::string& name);

}  // namespace qftp::platform
