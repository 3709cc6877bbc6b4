#include "platform/net/tcp_server.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/net/fd_wait.h"
#include "platform/net/listen_socket.h"
#include "platform/net/session_threads.h"
#include "platform/net/socket_address.h"
#include "platform/net/socket_api.h"
#include "platform/net/socket_connection.h"
#include "platform/stop_signal.h"

namespace qftp::platform {
namespace {

// Connections taken from one listener per wake-up, so that a burst on one
// binding does not starve the others.
constexpr int kAcceptsPerWake = 64;

// Pause after the host refused an accept for lack of descriptors or memory:
// the listener stays readable, and retrying at once would spin.
constexpr std::chrono::milliseconds kAcceptBackoff(100);

// The whole life of one session, on its own thread. Nothing may escape: the
// thread's outermost frame.
void RunSession(ConnectionHandler& handler, const StopSignal& stop,
                std::unique_ptr<SessionSlot> session) {
  try {
    handler.Connect(*session);
    while (!stop.Raised() && handler.Execute(*session)) {
    }
  } catch (...) {
    // Ends the session; the disconnect call follows regardless.
  }
  try {
    handler.Disconnect(*session);
  } catch (...) {
  }
  session.reset();  // Closes the connection, still on this thread.
}

}  // namespace

class TcpServer::Impl {
 public:
  explicit Impl(ConnectionHandler& handler) : handler_(handler) {}
  ~Impl() { Stop(); }

  void Start(const ListenOptions& options);
  void Stop();
  bool Active() const { return active_.load(); }
  std::uint16_t Port() const { return port_.load(); }
  std::size_t SessionCount() const { return sessions_.Running(); }
  void SetThreadStartCheck(std::function<void()> check) {
    std::lock_guard lock(control_mutex_);
    sessions_.SetStartCheck(std::move(check));
  }

 private:
  void AcceptLoop();
  // Returns false when the accept thread should back off for a while.
  bool AcceptPending(NativeSocket listener);
  // `peer` is the address the accept reported.
  void Admit(UniqueSocket socket, const SocketAddress& peer);
  void Refuse(UniqueSocket socket, const SessionRefusal& refusal);

  ConnectionHandler& handler_;

  // Serialises Start and Stop. The fields below it are written only under it
  // while no accept thread runs; the accept thread reads them.
  std::mutex control_mutex_;
  std::shared_ptr<StopSignal> stop_;
  std::vector<UniqueSocket> listeners_;
  std::shared_ptr<SessionLimits> limits_;
  std::thread accept_thread_;

  std::atomic<bool> active_{false};
  std::atomic<std::uint16_t> port_{0};
  SessionThreads sessions_;
};

void TcpServer::Impl::Start(const ListenOptions& options) {
  std::lock_guard lock(control_mutex_);
  if (active_.load()) throw std::logic_error("The server is already active.");
  auto stop = std::make_shared<StopSignal>();
  std::vector<UniqueSocket> listeners = ListenForControl(options);
  const auto bound = SocketAddress::LocalOf(listeners.front().get());

  stop_ = std::move(stop);
  listeners_ = std::move(listeners);
  limits_ = options.limits;
  port_.store(bound ? bound->port() : options.port);
  try {
    accept_thread_ = std::thread(&Impl::AcceptLoop, this);
  } catch (...) {
    listeners_.clear();
    throw;
  }
  active_.store(true);
}

void TcpServer::Impl::Stop() {
  std::lock_guard lock(control_mutex_);
  if (!active_.load()) return;
  active_.store(false);
  // Wakes the accept thread and every wait of every session, and shuts down
  // every connection, so that blocked writes to stuck clients fail too.
  stop_->Raise();
  accept_thread_.join();
  // Closed only now: closing a descriptor does not wake a poll on it.
  listeners_.clear();
  sessions_.JoinAll();
}

void TcpServer::Impl::AcceptLoop() {
  // Item 0 is the finished-threads event, the rest are the listeners.
  std::vector<WaitItem> items;
  items.push_back({sessions_.finished_fd(), POLLIN});
  for (const UniqueSocket& listener : listeners_) items.push_back({listener.get(), POLLIN});
  const auto back_off = [this] {
    try {
      WaitForFd(kNoSocket, 0, stop_.get(), Deadline(kAcceptBackoff));
    } catch (const SocketError&) {
      // Nothing to wait with: the next round tries again.
    }
  };

  while (!stop_->Raised()) {
    AnyResult woken;
    try {
      woken = WaitForAny(items, stop_.get(), Deadline(std::chrono::milliseconds(-1)));
    } catch (const SocketError&) {
      back_off();  // The host is short of memory for the wait itself.
      continue;
    }
    if (woken.result == WaitResult::kStopped) break;
    if (woken.result != WaitResult::kReady) continue;
    if (woken.index == 0) {
      sessions_.Reap();
      continue;
    }
    // Every listener gets its turn, not only the first one reported ready:
    // they do not block, so an idle one costs one refused accept.
    bool refused = false;
    for (const UniqueSocket& listener : listeners_) {
      if (!AcceptPending(listener.get())) refused = true;
    }
    if (refused) back_off();
  }
}

bool TcpServer::Impl::AcceptPending(NativeSocket listener) {
  for (int i = 0; i < kAcceptsPerWake && !stop_->Raised(); ++i) {
    SocketAddress peer;
    UniqueSocket socket = AcceptSocket(listener, &peer);
    if (socket.valid()) {
      Admit(std::move(socket), peer);
      continue;
    }
    const int error = LastSocketError();
    if (IsInterrupted(error) || IsAbortedAccept(error)) continue;  // That client is gone.
    return !IsOutOfResources(error);                               // Otherwise the queue is empty.
  }
  return true;
}

void TcpServer::Impl::Admit(UniqueSocket socket, const SocketAddress& peer) {
  // Counted before anything is spent on the connection; the place is held
  // until the session's thread has ended.
  std::optional<SessionLimits::Place> place;
  if (limits_) {
    SessionRefusal refusal;
    place = limits_->Take(peer.Text(), refusal);
    if (!place) {
      Refuse(std::move(socket), refusal);
      return;
    }
  }
  // Replies are written whole; sending them at once beats waiting for the
  // client's delayed acknowledgement.
  SetSocketFlag(socket.get(), IPPROTO_TCP, TCP_NODELAY, 1);
  // Clients send ABOR (or the Telnet sequence before it) as urgent data;
  // kept in line, its last byte reaches the line reader instead of being
  // cut out of the stream, which would leave the command unfinished.
  SetSocketFlag(socket.get(), SOL_SOCKET, SO_OOBINLINE, 1);

  std::unique_ptr<SessionSlot> session;
  try {
    // A refusing handler drops the connection it was given, which closes it.
    session = handler_.Accept(
        std::make_unique<SocketConnection>(std::move(socket), stop_, kWriteIdleTimeout, peer));
  } catch (...) {
    return;
  }
  if (!session) return;
  try {
    sessions_.Launch(
        [&handler = handler_, stop = stop_, session = std::move(session),
         place = std::move(place)]() mutable { RunSession(handler, *stop, std::move(session)); });
  } catch (...) {
    // No thread: the session is dropped unconnected, its connection closed.
  }
}

void TcpServer::Impl::Refuse(UniqueSocket socket, const SessionRefusal& refusal) {
  std::string reply;
  try {
    reply = handler_.Refuse(refusal);
  } catch (...) {
    // Closed without a word, as a connection with no reply to give.
  }
  // The socket does not block: a fresh connection's empty send buffer takes
  // a short reply whole, and whatever it would not take is dropped rather
  // than waited for, so a flood of refusals never holds up the accept
  // thread. Closing then sends the reply and the end of the stream.
  if (!reply.empty()) SendSome(socket.get(), reply);
}

TcpServer::TcpServer(ConnectionHandler& handler) : impl_(std::make_unique<Impl>(handler)) {}
TcpServer::~TcpServer() = default;

void TcpServer::Start(const ListenOptions& options) {
  impl_->Start(options);
}
void TcpServer::Stop() {
  impl_->Stop();
}
void TcpServer::SetThreadStartCheck(std::function<void()> check) {
  impl_->SetThreadStartCheck(std::move(check));
}
bool TcpServer::Active() const {
  return impl_->Active();
}
std::uint16_t TcpServer::Port() const {
  return impl_->Port();
}
std::size_t TcpServer::SessionCount() const {
  return impl_->SessionCount();
}

}  // namespace qftp::platform
