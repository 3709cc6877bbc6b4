#include "support/bench_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/unique_fd.h"

namespace qftp::bench {

namespace fs = std::filesystem;

namespace {

std::string FirstLineOf(const std::string& file, const std::string& prefix) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "?";
}

}  // namespace

WorkFolder::WorkFolder(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp below " + parent + ": " + std::strerror(errno));
  }
  path_ = pattern;
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

WorkFolder::~WorkFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::unique_ptr<ServerProcess> StartQuenmore(const std::string& program, const fs::path& root,
                                             const fs::path& work, std::uint16_t port,
                                             const std::string& data_ports, bool sync_uploads) {
  const fs::path settings = work / "quenmore-ftp.ini";
  // SyncUploads is written even when it is the default, so that the file
  // says what was measured.
  std::ofstream(settings) << "[AppSettings]\nDataDir=" << root.string()
                          << "\nIgnoreExtension=true\nSyncUploads="
                          << (sync_uploads ? "true" : "false") << "\n";
  const std::string data = data_ports.empty() ? std::to_string(PickFreePort()) : data_ports;
  return std::make_unique<ServerProcess>(
      program,
      std::vector<std::string>{"--console", "--port", std::to_string(port), "--data-port", data,
                               "--settings", settings.string()},
      (work / "quenmore-ftp.log").string(), port);
}

std::unique_ptr<ServerProcess> StartVsftpd(const std::string& vsftpd, const fs::path& root,
                                           const fs::path& work, std::uint16_t port,
                                           const std::string& extra_config) {
  const fs::path empty = work / "vsftpd-empty";
  fs::create_directories(empty);
  const fs::path config = work / "vsftpd.conf";
  std::ofstream(config) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port="
                        << port
                        << "\nbackground=NO\n"
                           "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
                           "anon_root="
                        << root.string()
                        << "\npasv_enable=YES\nport_enable=YES\n"
                           "secure_chroot_dir="
                        << empty.string()
                        << "\nseccomp_sandbox=NO\nxferlog_enable=NO\ndirmessage_enable=NO\n"
                           "use_localtime=NO\nmax_clients=0\nmax_per_ip=0\n"
                        << extra_config;
  return std::make_unique<ServerProcess>(vsftpd, std::vector<std::string>{config.string()},
                                         (work / "vsftpd.log").string(), port);
}

void WritePayload(const fs::path& file, std::int64_t size, std::uint64_t seed) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) throw std::runtime_error("create " + file.string());
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  std::uint64_t state = seed | 1;
  for (std::int64_t written = 0; written < size;) {
    for (std::uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const auto piece = static_cast<std::size_t>(
        std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size() * 8)));
    if (::write(fd.get(), block.data(), piece) != static_cast<ssize_t>(piece)) {
      throw std::runtime_error("write " + file.string() + ": " + std::strerror(errno));
    }
    written += static_cast<std::int64_t>(piece);
  }
  ::fsync(fd.get());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string CommandOutput(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe)) text += chunk;
    ::pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "?" : text;
}

void PrintHost() {
  utsname host{};
  ::uname(&host);
  std::ifstream loadavg("/proc/loadavg");
  std::string load1, load5;
  loadavg >> load1 >> load5;
  std::printf("  host:       %s %s, %s, %ld cores, load %s %s\n", host.sysname, host.release,
              FirstLineOf("/proc/cpuinfo", "model name").c_str(), ::sysconf(_SC_NPROCESSORS_ONLN),
              load1.c_str(), load5.c_str());
}

void PrintVsftpd(const std::string& vsftpd, const std::string& note) {
  std::printf("  vsftpd:     %s %s (%s)\n", vsftpd.c_str(),
              CommandOutput("dpkg-query -W -f='${Version}' vsftpd 2>/dev/null").c_str(),
              note.c_str());
}

bool ServerOptions::Take(const std::string& word, const std::string& value) {
  if (word == "--repeats") {
    repeats = std::stoi(value);
  } else if (word == "--dir") {
    dir = value;
  } else if (word == "--program") {
    program = value;
  } else if (word == "--vsftpd") {
    vsftpd = value;
  } else {
    return false;
  }
  return true;
}

std::string ServerOptions::BuiltProgramPath() {
#ifdef QFTP_PROGRAM_PATH
  return QFTP_PROGRAM_PATH;
#else
  return "build/quenmore-ftp";
#endif
}

}  // namespace qftp::bench
