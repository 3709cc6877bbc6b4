// The host's DataConnector: the passive bind rule and outgoing connections.
#include <cstdio>
#include <optional>
#include <random>

#include "platform/net/control_watch.h"
#include "platform/net/data_connection.h"
#include "platform/net/data_timeout.h"
#include "platform/net/fd_wait.h"
#include "platform/net/host_data_connection.h"
#include "platform/net/host_passive_listener.h"
#include "platform/net/listen_socket.h"
#include "platform/net/socket_address.h"
#include "platform/net/socket_api.h"

namespace qftp::platform {

namespace {

// A second listener on the same address and port must still fail, so that
// two sessions never share one passive port.
constexpr int kPassiveBacklog = 1;

std::string RangeText(const char* format, const PassivePorts& ports) {
  char text[80];
  std::snprintf(text, sizeof text, format, static_cast<int>(ports.range_min),
                static_cast<int>(ports.range_max));
  return text;
}

UniqueSocket TryListenOn(const std::string& address, std::uint16_t port) {
  const auto bound = SocketAddress::FromNumeric(address, port);
  if (!bound) return UniqueSocket();
  int error = 0;
  return TryListen(*bound, kPassiveBacklog, error, ListenerUse::kData);
}

// The passive bind rule: a given port (or an incomplete range) binds once;
// a complete range is tried from a random port of it, going round, so that
// a host polling the range cannot tell which port the next set-up gets.
UniqueSocket BindPassive(const std::string& address, const PassivePorts& ports,
                         std::mt19937& random) {
  if (ports.port != 0 || ports.range_min == 0 || ports.range_max == 0) {
    UniqueSocket socket = TryListenOn(address, ports.port);
    if (!socket.valid()) {
      throw DataConnectionError("Could not bind socket. Address and port are already in use.");
    }
    return socket;
  }
  if (ports.range_max < ports.range_min) {
    throw DataConnectionError(RangeText("Invalid Port Range (%d - %d)", ports));
  }
  const int count = ports.range_max - ports.range_min + 1;
  const int start = std::uniform_int_distribution<int>(0, count - 1)(random);
  for (int i = 0; i < count; ++i) {
    const int port = ports.range_min + (start + i) % count;
    UniqueSocket socket = TryListenOn(address, static_cast<std::uint16_t>(port));
    if (socket.valid()) return socket;
  }
  throw DataConnectionError(RangeText("Can not bind in port range (%d - %d)", ports));
}

class HostDataConnector final : public DataConnector {
 public:
  HostDataConnector(Connection& control, const DataTimeouts& timeouts)
      : control_(control), timeouts_(timeouts), random_(std::random_device()()) {}

  std::unique_ptr<PassiveListener> Listen(const std::string& address,
                                          const PassivePorts& ports) override {
    return std::make_unique<HostPassiveListener>(
        TrackedSocket(BindPassive(address, ports, random_), control_.stop()), control_, timeouts_);
  }

  std::unique_ptr<DataConnection> Connect(const std::string& address, std::uint16_t port,
                                          std::chrono::milliseconds timeout) override {
    const auto peer = SocketAddress::FromNumeric(address, port);
    if (!peer) throw DataConnectionError("Not a numeric IP address: " + address);
    if (control_.Closed()) throw DataConnectionError("The control connection was closed.");
    const Deadline deadline(CappedTimeout(timeout, timeouts_.connect));

    TrackedSocket socket(OpenSocket(peer->family(), SOCK_STREAM), control_.stop());
    if (socket.fd() == kNoSocket) throw DataConnectionError(SocketErrorText(LastSocketError()));
    LetPortRebindAfterClose(socket.fd());
    if (::connect(socket.fd(), peer->get(), peer->size()) != 0) {
      const int error = LastSocketError();
      if (!IsConnectPending(error)) throw DataConnectionError(SocketErrorText(error));
      WaitUntilConnected(socket.fd(), deadline);
    }
    return std::make_unique<HostDataConnection>(std::move(socket), control_, timeouts_.idle,
                                                peer->Text());
  }

 private:
  void WaitUntilConnected(NativeSocket fd, const Deadline& deadline) const {
    const WaitItem items[] = {{fd, POLLOUT}, {control_.fd(), kPollPeerClosed}};
    const AnyResult waited = WaitForAny(items, control_.stop().get(), deadline);
    switch (waited.result) {
      case WaitResult::kStopped:
        throw DataConnectionError("The server stopped.");
      case WaitResult::kTimedOut:
        throw DataConnectionError("Connect timed out.");
      case WaitResult::kReady:
        if (waited.index == 1) throw DataConnectionError("The control connection was closed.");
        break;
    }
    const int error = PendingSocketError(fd);
    if (error != 0) throw DataConnectionError(SocketErrorText(error));
  }

  ControlWatch control_;
  DataTimeouts timeouts_;
  // Where a range's search starts. Seeded once per connector from the
  // host's entropy; the connector is its session's alone, so no lock.
  std::mt19937 random_;
};

}  // namespace

std::unique_ptr<DataConnector> MakeHostDataConnector(Connection& control,
                                                     const DataTimeouts& timeouts) {
  return std::make_unique<HostDataConnector>(control, timeouts);
}

}  // namespace qftp::platform
