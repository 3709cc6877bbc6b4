/*
 * Accept opens one record per connection and gives the session its index; the server's later calls
 * hand that session back as a SessionSlot, which is cast to reach the index. Each call then
 * appends an event name and the calling thread's id to the record through Note, which wakes any
 * waiting test. All access to the records goes through one mutex, and tests are given copies, so
 * they can look while sessions still run.
 */
#include "recording_handler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string_view>

namespace qftp::test {

using platform::Connection;
using platform::ConnectionClosed;
using platform::SessionSlot;

class RecordingHandler::Session : public SessionSlot {
 public:
  Session(RecordingHandler& owner, std::size_t index, std::shared_ptr<Connection> connection)
      : owner(owner), index(index), connection(std::move(connection)) {}
  // Members would only be released after this body, so the connection is reset by hand first: once
  // a test sees "destroyed", the session no longer holds it. The note uses owner, so the handler
  // must outlive its sessions.
  ~Session() override {
    // The connection goes with the session (unless a test holds it).
    connection.reset();
    owner.Note(index, "destroyed");
  }

  RecordingHandler& owner;
  const std::size_t index;
  std::shared_ptr<Connection> connection;
};

// A refusal returns before a record is added, so refused connections leave no trace in Events().
// Otherwise the index is the record count before the push (0 for the first session). The record
// keeps only a weak pointer, so the session decides how long the connection lives.
std::unique_ptr<SessionSlot> RecordingHandler::Accept(std::unique_ptr<Connection> connection) {
  if (refuse) {
    connection->Write("421 refused\r\n");
    return nullptr;
  }
  std::shared_ptr<Connection> shared = std::move(connection);
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    index = records_.size();
    records_.push_back({{}, shared, std::this_thread::get_id(), {}});
  }
  return std::make_unique<Session>(*this, index, std::move(shared));
}

void RecordingHandler::Connect(SessionSlot& slot) {
  auto& session = static_cast<Session&>(slot);
  Note(session.index, "connect");
  if (connect_throws) throw std::runtime_error("refused in Connect");
  session.connection->Write(kGreeting);
}

// Reads up to one LF and no further, so "abc" and "quit" sent together take two calls. A
// connection that ends mid-line is noted as "closed" and the exception passed on; the partial line
// is dropped.
bool RecordingHandler::Execute(SessionSlot& slot) {
  auto& session = static_cast<Session&>(slot);
  Connection& connection = *session.connection;
  Note(session.index, "execute");
  std::string line;
  try {
    while (line.empty() || line.back() != '\n')
      line.push_back(static_cast<char>(connection.ReadByte()));
  } catch (const ConnectionClosed&) {
    Note(session.index, "closed");
    throw;
  }

  // Only the command is cut at the line end; line stays whole for the echo below.
  const std::string_view command = std::string_view(line).substr(0, line.find_first_of("\r\n"));
  if (command == "quit") {
    connection.Write("bye\r\n");
    connection.Close();
    return false;
  }
  if (command == "close") {
    connection.Close();
    Note(session.index, connection.Connected() ? "connected" : "not connected");
    return true;
  }
  if (command == "throw") throw std::runtime_error("thrown by Execute");
  if (command == "flood") {
    const std::string chunk(64 * 1024, 'x');
    try {
      // Only an exception leaves this loop, so control never reaches the commands below.
      for (;;) connection.Write(chunk);
    } catch (const ConnectionClosed&) {
      Note(session.index, "closed");
      throw;
    }
  }
  if (command == "sleep") {
    connection.Write("sleeping\r\n");
    // Noted rather than sent, so a test can still count it after the server has stopped.
    Note(session.index, connection.SleepUnlessStopped(std::chrono::hours(1)) ? "woken" : "slept");
    return true;
  }
  if (command == "nap") {
    const bool stopped = connection.SleepUnlessStopped(std::chrono::milliseconds(1));
    connection.Write(stopped ? "stopped\r\n" : "rested\r\n");
    return true;
  }
  if (command == "peek") {
    const bool ready = connection.WaitReadable(std::chrono::milliseconds(20));
    connection.Write(ready ? "ready\r\n" : "nothing\r\n");
    return true;
  }
  if (command == "whoami") {
    connection.Write(connection.PeerAddress() + " " + std::to_string(connection.PeerPort()) + " " +
                     connection.LocalAddress() + " " + std::to_string(connection.LocalPort()) +
                     " " + (connection.IsIPv6() ? "ipv6" : "ipv4") + "\r\n");
    return true;
  }
  connection.Write(line);
  return true;
}

void RecordingHandler::Disconnect(SessionSlot& slot) {
  Note(static_cast<Session&>(slot).index, "disconnect");
}

// Event and thread id are pushed together, keeping both lists in step. Waiters are notified after
// the lock is released, so they don't wake only to block on it.
void RecordingHandler::Note(std::size_t index, const std::string& event) {
  {
    std::lock_guard lock(mutex_);
    Record& record = records_.at(index);
    record.events.push_back(event);
    record.session_threads.push_back(std::this_thread::get_id());
  }
  changed_.notify_all();
}

std::vector<std::vector<std::string>> RecordingHandler::Events() const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::string>> events;
  for (const Record& record : records_) events.push_back(record.events);
  return events;
}

std::size_t RecordingHandler::Count(const std::string& event) const {
  std::size_t count = 0;
  for (const auto& events : Events()) count += std::count(events.begin(), events.end(), event);
  return count;
}

bool RecordingHandler::WaitFor(
    const std::function<bool(const std::vector<std::vector<std::string>>&)>& done,
    std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  // Copies the events itself because the mutex is already held here and Events() would lock it
  // again. For the same reason done must not call back into the handler.
  return changed_.wait_for(lock, deadline, [&] {
    std::vector<std::vector<std::string>> events;
    for (const Record& record : records_) events.push_back(record.events);
    return done(events);
  });
}

bool RecordingHandler::WaitForEnded(std::size_t count) const {
  return WaitFor([count](const auto& sessions) {
    return static_cast<std::size_t>(std::count_if(
               sessions.begin(), sessions.end(),
               [](const auto& e) { return !e.empty() && e.back() == "destroyed"; })) >= count;
  });
}

std::shared_ptr<Connection> RecordingHandler::ConnectionOf(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return records_.at(index).connection.lock();
}

bool RecordingHandler::ThreadsAsExpected() const {
  std::lock_guard lock(mutex_);
  // Holds with no records at all, but a session without events fails it. The thread that destroyed
  // the session counts too, as "destroyed" is noted like the rest.
  return std::all_of(records_.begin(), records_.end(), [](const Record& record) {
    const auto& threads = record.session_threads;
    return !threads.empty() && std::all_of(threads.begin(), threads.end(), [&](std::thread::id id) {
      return id == threads.front();
    }) && threads.front() != record.accept_thread;
  });
}

// Stop() runs on a helper thread so that the wait for it can be timed. Past the deadline the
// helper can't be joined without hanging as well, and it still refers to this stack frame, so the
// process ends.
void StopOrAbort(platform::TcpServer& server, std::chrono::milliseconds deadline) {
  std::promise<void> stopped;
  std::future<void> done = stopped.get_future();
  std::thread stopper([&] {
    server.Stop();
    stopped.set_value();
  });
  if (done.wait_for(deadline) != std::future_status::ready) {
    std::fprintf(stderr, "TcpServer::Stop() did not return within the deadline\n");
    std::abort();
  }
  stopper.join();
}

}  // namespace qftp::test
