/*
 * Wraps the host's data connector so that tests can inject faults while real sockets still carry
 * the bytes. A test sets switches on a shared plan; the connector reads them when it listens or
 * connects, a listener when it accepts. A connection takes its byte allowance once, when it is
 * made, and no longer looks at the plan. The plan's mutex guards each access and is released
 * before the host is asked to listen, accept or connect.
 */
#include "support/fake_data_connector.h"

#include <algorithm>
#include <utility>

namespace qftp::test {

using platform::DataConnection;
using platform::DataConnectionError;
using platform::MoveResult;

void FakeDataPlan::RefuseBind(bool on) {
  std::lock_guard lock(mutex_);
  refuse_bind_ = on;
}

void FakeDataPlan::TimeOutAccept(bool on) {
  std::lock_guard lock(mutex_);
  time_out_accept_ = on;
}

void FakeDataPlan::RefuseConnect(bool on) {
  std::lock_guard lock(mutex_);
  refuse_connect_ = on;
}

void FakeDataPlan::FailAfterBytes(std::optional<std::size_t> bytes) {
  std::lock_guard lock(mutex_);
  // Connections that already exist keep the allowance they were made with. Zero makes the first
  // move fail.
  fail_after_bytes_ = bytes;
}

std::vector<FakeDataPlan::ListenCall> FakeDataPlan::Listens() const {
  // The copy is made under the lock, so a test can walk it while sessions add further records.
  std::lock_guard lock(mutex_);
  return listens_;
}

std::vector<FakeDataPlan::ConnectCall> FakeDataPlan::Connects() const {
  std::lock_guard lock(mutex_);
  return connects_;
}

namespace {

// A data connection that breaks once its byte allowance is used up.
class FailingDataConnection final : public DataConnection {
 public:
  FailingDataConnection(std::unique_ptr<DataConnection> inner, std::size_t allowance)
      : inner_(std::move(inner)), left_(allowance) {}

  MoveResult Send(std::string_view bytes) override {
    Check();
    // With left_ at 10, a send of 25 bytes offers only the first 10 to the inner connection; once
    // those 10 have gone, the next move throws.
    return Count(inner_->Send(bytes.substr(0, left_)));
  }
  MoveResult SendFile(const platform::File& file, std::int64_t offset, std::size_t count) override {
    Check();
    return Count(inner_->SendFile(file, offset, std::min(count, left_)));
  }
  MoveResult Receive(std::span<char> out) override {
    Check();
    return Count(inner_->Receive(out.first(std::min(out.size(), left_))));
  }
  MoveResult ReceiveIntoFile(const platform::File& file, std::int64_t offset,
                             std::size_t count) override {
    Check();
    return Count(inner_->ReceiveIntoFile(file, offset, std::min(count, left_)));
  }
  // Still connected when the allowance is used up: the failure shows on the
  // next move, as a reset does.
  bool Connected() const override { return inner_->Connected(); }
  void Close() override { inner_->Close(); }
  std::string PeerAddress() const override { return inner_->PeerAddress(); }

 private:
  // Runs before each move, so the move that uses up the allowance still succeeds and the one after
  // it fails. The inner connection is closed before the throw.
  void Check() {
    if (left_ > 0) return;
    inner_->Close();
    throw DataConnectionError("Connection reset by peer");
  }
  MoveResult Count(MoveResult result) {
    // Does not wrap below zero as long as the inner move reports no more bytes than it was
    // offered, because the callers cap each request at left_.
    left_ -= result.bytes;
    return result;
  }

  std::unique_ptr<DataConnection> inner_;
  std::size_t left_;
};

std::unique_ptr<DataConnection> WithFaults(std::unique_ptr<DataConnection> connection,
                                           std::optional<std::size_t> fail_after_bytes) {
  // Without a limit the host's connection is handed back unwrapped. A limit of 0 is still a limit
  // and gets the wrapper.
  if (!fail_after_bytes) return connection;
  return std::make_unique<FailingDataConnection>(std::move(connection), *fail_after_bytes);
}

}  // namespace

// Stays outside the unnamed namespace because FakeDataPlan names it as a friend, which opens the
// private mutex and switches to it.
class FakePassiveListener final : public platform::PassiveListener {
 public:
  FakePassiveListener(std::unique_ptr<platform::PassiveListener> inner,
                      std::shared_ptr<FakeDataPlan> plan)
      : inner_(std::move(inner)), plan_(std::move(plan)) {}

  std::string LocalAddress() const override { return inner_->LocalAddress(); }
  std::uint16_t LocalPort() const override { return inner_->LocalPort(); }
  platform::AcceptResult Accept(std::chrono::milliseconds timeout) override {
    bool time_out = false;
    std::optional<std::size_t> fail_after;
    {
      // Both switches are copied under one lock, which is dropped before the accept. Holding it
      // while waiting for a client would block the test and the other sessions that use the plan.
      std::lock_guard lock(plan_->mutex_);
      time_out = plan_->time_out_accept_;
      fail_after = plan_->fail_after_bytes_;
    }
    if (time_out) {
      inner_->Close();
      throw platform::AcceptTimedOut();
    }
    // The host's listener goes on listening after a connection, as the
    // contract says; closing stays with the owner.
    platform::AcceptResult result = inner_->Accept(timeout);
    // A result without a connection is passed on as it is.
    if (result.connection) result.connection = WithFaults(std::move(result.connection), fail_after);
    return result;
  }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<platform::PassiveListener> inner_;
  std::shared_ptr<FakeDataPlan> plan_;
};

FakeDataConnector::FakeDataConnector(platform::Connection& control,
                                     std::shared_ptr<FakeDataPlan> plan,
                                     const platform::DataTimeouts& timeouts)
    : host_(platform::MakeHostDataConnector(control, timeouts)), plan_(std::move(plan)) {}

std::unique_ptr<platform::PassiveListener> FakeDataConnector::Listen(
    const std::string& address, const platform::PassivePorts& ports) {
  {
    std::lock_guard lock(plan_->mutex_);
    // Recorded before the refusal check, so a refused listen shows up in Listens() too.
    plan_->listens_.push_back({address, ports});
    if (plan_->refuse_bind_) {
      throw DataConnectionError("Could not bind socket. Address and port are already in use.");
    }
  }
  return std::make_unique<FakePassiveListener>(host_->Listen(address, ports), plan_);
}

std::unique_ptr<DataConnection> FakeDataConnector::Connect(const std::string& address,
                                                           std::uint16_t port,
                                                           std::chrono::milliseconds timeout) {
  std::optional<std::size_t> fail_after;
  {
    std::lock_guard lock(plan_->mutex_);
    // As in Listen, the record comes first, so Connects() includes refused attempts.
    plan_->connects_.push_back({address, port});
    if (plan_->refuse_connect_) throw DataConnectionError("Connection refused");
    fail_after = plan_->fail_after_bytes_;
  }
  return WithFaults(host_->Connect(address, port, timeout), fail_after);
}

platform::DataConnectorFactory FakeDataConnectorFactory(std::shared_ptr<FakeDataPlan> plan,
                                                        const platform::DataTimeouts& timeouts) {
  // The factory keeps its own share of the plan and copies it into each connector, so the sessions
  // of one server report to the same plan.
  return [plan = std::move(plan), timeouts](platform::Connection& control) {
    return std::make_unique<FakeDataConnector>(control, plan, timeouts);
  };
}

}  // namespace qftp::test
