// The engine's exception family: an error that carries a message meant for
// the client. The dispatcher turns it into a reply (see command_handler.h).
#pragma once

#include <stdexcept>
#include <string>

namespace qftp {

class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Configuration errors of the passive port range setters.
class EFTPCannotBeNegative : public EngineError {
 public:
  using EngineError::EngineError;
};
class EFTPBoundPortMinLess : public EngineError {
 public:
  using EngineError::EngineError;
};
class EFTPBoundPortMaxGreater : public EngineError {
 public:
  using EngineError::EngineError;
};

}  // namespace qftp
