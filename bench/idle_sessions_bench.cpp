// What idle sessions cost: starts the program's engine on a loopback port,
// logs in N sessions (USER/PASS, no password configured), lets them sit idle,
// and prints the process's CPU time over the idle window as a share of one
// core. Then stops the server with every session connected and prints how
// long that took. Target: well under 1% of one core.
//
// Usage: idle_sessions_bench [sessions] [seconds] (defaults 500 and 10)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/activity_log.h"
#include "app/drop_box_server.h"
#include "platform/file_system.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts lines instead of showing them.
class CountingLog : public qftp::app::ActivityLog {
 public:
  void LogNewest(std::string) override { ++lines_; }
  void LogAppend(std::string) override { ++lines_; }
  void Clear() override { lines_ = 0; }
  std::size_t LineCount() const override { return lines_; }

 private:
  std::atomic<std::size_t> lines_{0};
};

// A blocking loopback client socket; every read is bounded by SO_RCVTIMEO.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) Fail("socket");
    const timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      Fail("connect");
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(Client&& other) noexcept : fd_(other.fd_), pending_(std::move(other.pending_)) {
    other.fd_ = -1;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client& operator=(Client&&) = delete;

  void Send(const std::string& bytes) {
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
      Fail("send");
    }
  }

  // One reply line (these replies are single lines).
  std::string ReadLine() {
    std::size_t end;
    while ((end = pending_.find("\r\n")) == std::string::npos) {
      char chunk[512];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) Fail("recv");
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 2);
    return line;
  }

  void Expect(const std::string& prefix) {
    const std::string line = ReadLine();
    if (line.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected reply: " + line);
  }

 private:
  [[noreturn]] static void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  }

  int fd_;
  std::string pending_;
};

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Each session needs two descriptors here (client and server end).
void RaiseDescriptorLimit(std::size_t sessions) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t wanted = static_cast<rlim_t>(2 * sessions + 64);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t sessions = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  RaiseDescriptorLimit(sessions);

  qftp::app::AppSettings settings;
  const std::string root = std::filesystem::temp_directory_path().string() + "/";
  settings.ProgramFolder = root;
  settings.DataDir = root;
  // Every session comes from this one address.
  settings.MaxSessionsPerAddress = 0;
  CountingLog log;
  qftp::platform::HostFileSystem file_system;
  qftp::app::DropBoxServer form(settings, log, file_system);
  form.engine.DefaultPort = 0;
  form.engine.DefaultDataPort = 0;
  form.engine.BindAddress = "127.0.0.1";
  form.Activate();
  const std::uint16_t port = form.engine.BoundPort();

  std::vector<Client> clients;
  clients.reserve(sessions);
  try {
    for (std::size_t i = 0; i < sessions; ++i) {
      Client& client = clients.emplace_back(port);
      client.Expect("220 ");
      client.Send("USER bench\r\n");
      client.Expect("331 ");
      client.Send("PASS x\r\n");
      client.Expect("230 ");
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "session %zu: %s\n", clients.size(), error.what());
    return 1;
  }
  std::printf("%zu sessions logged in\n", clients.size());

  // Let the login traffic settle before measuring.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double cpu_before = CpuSeconds();
  const auto wall_before = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = CpuSeconds() - cpu_before;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  std::printf("idle for %.1f s: CPU %.3f s = %.3f%% of one core (target < 1%%)\n", wall, cpu,
              100.0 * cpu / wall);

  const auto stop_start = Clock::now();
  form.Deactivate();
  const double stop_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - stop_start).count();
  std::printf("stop with %zu sessions connected: %.1f ms, %zu log lines\n", clients.size(), stop_ms,
              log.LineCount());
  return 0;
}
