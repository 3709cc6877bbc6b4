// A DataConnector for engine tests: the host's real data connections, with
// faults injected on request and every listen and connect recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/data_connection.h"

namespace qftp::test {

// Faults and records shared by a test and the connectors of its sessions.
// Thread-safe: sessions run on their own threads.
class FakeDataPlan {
 public:
  struct ListenCall {
    std::string address;
    platform::PassivePorts ports;
  };
  struct ConnectCall {
    std::string address;
    std::uint16_t port = 0;
  };

  // Each fault stays in force until switched off.
  // Listen throws "Could not bind socket. Address and port are already in use."
  void RefuseBind(bool on = true);
  // Accept throws AcceptTimedOut ("Accept timed out.") at once and stops
  // listening (the listener is bound first, so the announced port is real).
  void TimeOutAccept(bool on = true);
  // Connect throws "Connection refused" without connecting.
  void RefuseConnect(bool on = true);
  // Data connections made from now on move at most `bytes` bytes (counting
  // both directions), then close and throw DataConnectionError("Connection
  // reset by peer") on the next move; nullopt for no limit.
  void FailAfterBytes(std::optional<std::size_t> bytes);

  std::vector<ListenCall> Listens() const;
  std::vector<ConnectCall> Connects() const;

 private:
  friend class FakeDataConnector;
  friend class FakePassiveListener;

  mutable std::mutex mutex_;  // Guards everything below.
  bool refuse_bind_ = false;
  bool time_out_accept_ = false;
  bool refuse_connect_ = false;
  std::optional<std::size_t> fail_after_bytes_;
  std::vector<ListenCall> listens_;
  std::vector<ConnectCall> connects_;
};

class FakeDataConnector final : public platform::DataConnector {
 public:
  FakeDataConnector(platform::Connection& control, std::shared_ptr<FakeDataPlan> plan,
                    const platform::DataTimeouts& timeouts = {});

  std::unique_ptr<platform::PassiveListener> Listen(const std::string& address,
                                                    const platform::PassivePorts& ports) override;
  std::unique_ptr<platform::DataConnection> Connect(const std::string& address, std::uint16_t port,
                                                    std::chrono::milliseconds timeout) override;

 private:
  std::unique_ptr<platform::DataConnector> host_;
  std::shared_ptr<FakeDataPlan> plan_;
};

// What to give the engine in place of the host's factory.
platform::DataConnectorFactory FakeDataConnectorFactory(
    std::shared_ptr<FakeDataPlan> plan, const platform::DataTimeouts& timeouts = {});

}  // namespace qftp::test
