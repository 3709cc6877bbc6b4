#include "support/bench_setup.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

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
                                             const fs::path& work, std::uint16_t port) {
  const fs::path settings = work / "quenmore-ftp.ini";
  std::ofstream(settings) << "[AppSettings]\nDataDir=" << root.string()
                          << "\nIgnoreExtension=true\n";
  const std::uint16_t data_port = PickFreePort();
  return std::make_unique<ServerProcess>(
      program,
      std::vector<std::string>{"--console", "--port", std::to_string(port), "--data-port",
                               std::to_string(data_port), "--settings", settings.string()},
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

}  // namespace qftp::bench
