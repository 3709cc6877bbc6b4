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

// An owner's refusal that carries its own reply code (450 for a file that
// is busy, say) instead of the command's exception code.
class EngineRefusal : public EngineError {
 public:
  EngineRefusal(int code, const std::string& text) : EngineError(text), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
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
