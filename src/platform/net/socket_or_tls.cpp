#include "platform/net/socket_or_tls.h"

#include <utility>

namespace qftp::platform {

bool SocketOrTls::SwitchToTls(std::shared_ptr<const TlsServerContext> context, std::string binding,
                              std::chrono::milliseconds write_timeout) {
  const std::lock_guard lock(mutex_);
  if (closed_.load()) return false;
  tls_ = std::make_unique<TlsStream>(std::move(socket_), std::move(context), std::move(binding),
                                     write_timeout);
  return true;
}

void SocketOrTls::Close() {
  const std::lock_guard lock(mutex_);
  // The flag first, so that the owner, woken by the shutdown, sees it.
  closed_.store(true);
  if (tls_ != nullptr) {
    tls_->Close();
  } else {
    socket_.Shutdown();
  }
}

}  // namespace qftp::platform
