// The host's passive listener: one per transfer, closed by its owner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/net/control_watch.h"
#include "platform/net/data_connection.h"
#include "platform/net/fd_wait.h"
#include "platform/stop_signal.h"

namespace qftp::platform {

// Session thread only.
class HostPassiveListener final : public PassiveListener {
 public:
  // `socket` is bound, listening and non-blocking, tracked on the control's stop.
  HostPassiveListener(TrackedSocket socket, ControlWatch control, const DataTimeouts& timeouts);

  std::string LocalAddress() const override { return local_address_; }
  std::uint16_t LocalPort() const override { return local_port_; }
  AcceptResult Accept(std::chrono::milliseconds timeout) override;
  void Close() override { socket_.Close(); }

 private:
  TrackedSocket socket_;
  ControlWatch control_;
  DataTimeouts timeouts_;
  // The connector's accept bound, running from the first Accept: a wait
  // interrupted by control input resumes with what is left of it.
  std::optional<Deadline> bound_;
  std::string local_address_;
  std::uint16_t local_port_ = 0;
};

}  // namespace qftp::platform
