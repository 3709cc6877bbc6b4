// The text of the DataConnectionError an action throws, for comparing with
// the exact texts the engine passes on to clients.
#pragma once

#include <functional>
#include <string>

#include "platform/net/data_connection.h"

namespace qftp::test {

// "(no error)" when `action` throws nothing.
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const platform::DataConnectionError& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace qftp::test
