#include "platform/process/descriptor_limit.h"

namespace qftp::platform {

namespace {

// Sockets, files and pipes are kernel handles here, limited only by memory
// (millions per process); this figure sizes the session caps as generously
// as a desktop program needs.
constexpr std::size_t kHandleFigure = 16384;

}  // namespace

std::size_t RaiseDescriptorLimit() {
  return kHandleFigure;
}

}  // namespace qftp::platform
