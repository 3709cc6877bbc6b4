/*
 * Prepares, launches and describes the servers a benchmark compares. A run starts with a
 * WorkFolder; payloads, generated configurations and logs go below it, and each Start function
 * writes its server's configuration there before handing the command line to ServerProcess. File
 * names inside the folder are fixed per kind of server, so two servers of one kind need separate
 * work folders. The remaining code reads command lines into ServerOptions, reduces repeated
 * measurements to one figure and prints what was measured on which host.
 */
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
#include <initializer_list>
#include <stdexcept>

#include "support/unique_fd.h"

namespace qftp::bench {

namespace fs = std::filesystem;

namespace {

// Returns what follows the colon and one blank on the first line that starts with `prefix`: "model
// name : X" gives "X". An unreadable file or one without such a line gives "?", so a report is
// still printed.
std::string FirstLineOf(const std::string& file, const std::string& prefix) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "?";
}

}  // namespace

// mkdtemp replaces the six X in place, so `pattern` holds the real name afterwards and concurrent
// runs get different folders.
WorkFolder::WorkFolder(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp below " + parent + ": " + std::strerror(errno));
  }
  path_ = pattern;
  // mkdtemp creates the folder with mode 0700. It is opened to 0755 because a server that changes
  // to another user must still reach its root below it.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

// The error_code overload keeps a failed removal from throwing out of the destructor. Declare the
// folder before the server process that uses it, so that the process object is destroyed first.
WorkFolder::~WorkFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::unique_ptr<ServerProcess> StartQuenmore(const std::string& program, const fs::path& root,
                                             const fs::path& work, std::uint16_t port,
                                             const std::string& data_ports, bool sync_uploads) {
  // The stream is a temporary, closed at the end of its statement, so the settings are complete on
  // disk before the server starts.
  const fs::path settings = work / "quenmore-ftp.ini";
  // SyncUploads is written even when it is the default, so that the file
  // says what was measured.
  std::ofstream(settings) << "[AppSettings]\nDataDir=" << root.string()
                          << "\nIgnoreExtension=true\nSyncUploads="
                          << (sync_uploads ? "true" : "false")
                          // Every client comes from this one address.
                          << "\nMaxSessionsPerAddress=0\n";
  // An empty `data_ports` means one free port picked here; a range such as "40000-40399" is passed
  // on as it stands.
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
  // vsftpd wants an empty directory for secure_chroot_dir, so it gets one of its own, apart from
  // the served root.
  const fs::path empty = work / "vsftpd-empty";
  fs::create_directories(empty);
  const fs::path config = work / "vsftpd.conf";
  // background=NO keeps vsftpd in the foreground, so the started process remains the server. The
  // two limits of 0 mean unlimited, needed because the clients all come from loopback.
  // `extra_config` is appended as raw lines, each in the form name=value without blanks around the
  // sign.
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

// A missing peer is not an error: the hint goes to stderr, apart from the results on stdout, and
// the caller leaves the peer out.
bool PureFtpdAvailable(const std::string& pure_ftpd) {
  if (::access(pure_ftpd.c_str(), X_OK) == 0) return true;
  std::fprintf(stderr,
               "pure-ftpd: no program at %s; bench/fetch-pure-ftpd.sh unpacks Debian's package "
               "there (or pass --pure-ftpd PATH). Running without it.\n",
               pure_ftpd.c_str());
  return false;
}

namespace {

// /etc/passwd with the home of ftp, the user anonymous sessions run as, set
// to `root` (a line added when there is no such user).
void WritePasswdWithFtpHome(const fs::path& copy, const fs::path& root) {
  std::ifstream in("/etc/passwd");
  std::ofstream out(copy);
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    // The colon belongs to the prefix, so a user such as "ftpuser" is copied unchanged.
    if (line.rfind("ftp:", 0) == 0) {
      // name:password:uid:gid:comment:home:shell; a malformed line is
      // dropped and replaced below.
      std::vector<std::size_t> colons;
      for (auto at = line.find(':'); at != std::string::npos; at = line.find(':', at + 1)) {
        colons.push_back(at);
      }
      if (colons.size() != 6) continue;
      // Seven fields have six colons; the home lies between colons[4] and colons[5].
      // "ftp:x:100:100:c:/srv/ftp:/bin/false" keeps everything up to the colon after "c", gets
      // `root`, and continues with ":/bin/false".
      line = line.substr(0, colons[4] + 1) + root.string() + line.substr(colons[5]);
      found = true;
    }
    out << line << "\n";
  }
  if (!found) out << "ftp:x:65534:65534:anonymous FTP:" << root.string() << ":/usr/sbin/nologin\n";
  // Flushing here reports a failed write before the incomplete copy can be mounted over
  // /etc/passwd.
  if (!out.flush()) throw std::runtime_error("write " + copy.string());
}

}  // namespace

std::unique_ptr<ServerProcess> StartPureFtpd(const std::string& pure_ftpd, const fs::path& root,
                                             const fs::path& work, std::uint16_t port, bool uploads,
                                             std::uint16_t passive_low, std::uint16_t passive_high,
                                             const std::vector<std::string>& extra_arguments,
                                             int max_clients) {
  // pure-ftpd takes the anonymous root from the home of ftp, so the served folder is chosen
  // through a changed passwd file. The private mount namespace confines that change to this
  // server; the host's /etc/passwd stays as it is.
  const fs::path passwd = work / "pure-ftpd-passwd";
  WritePasswdWithFtpHome(passwd, root);
  // The shell mounts the copy ($0) in the new namespace and becomes
  // pure-ftpd, so the child's pid is the server's own.
  std::vector<std::string> arguments{"--mount",
                                     "--propagation",
                                     "private",
                                     "/bin/sh",
                                     "-c",
                                     "mount --bind \"$0\" /etc/passwd && exec \"$@\"",
                                     passwd.string(),
                                     pure_ftpd};
  // After sh -c and its script, the first word becomes $0 and the rest "$@". Whatever is appended
  // from here on is therefore an argument of pure-ftpd, and the passwd copy and program must stay
  // the last two words before it.
  auto add = [&](std::initializer_list<std::string> words) {
    arguments.insert(arguments.end(), words);
  };
  add({"-S", "127.0.0.1," + std::to_string(port), "-4"});
  add({"-e", "-H"});  // anonymous only; no DNS look-ups
  const std::string clients = std::to_string(max_clients);
  add({"-c", clients, "-C", clients});  // clients in all and from one address
  add({"-L", "1000000:8"});             // listings stop at 10,000 entries otherwise
  add({"-f", "none", "-O", "clf:" + (work / "pure-ftpd-transfers.log").string()});
  if (!uploads) add({"-i"});
  // A low port of 0 means no range was asked for and leaves the choice to pure-ftpd.
  if (passive_low != 0) {
    add({"-p", std::to_string(passive_low) + ":" + std::to_string(passive_high)});
  }
  arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
  return std::make_unique<ServerProcess>("/usr/bin/unshare", arguments,
                                         (work / "pure-ftpd.log").string(), port);
}

// Fills the file with reproducible pseudo-random data: the same seed and size give the same bytes.
// The closing fsync keeps write-back of the payload from running into the measurements.
void WritePayload(const fs::path& file, std::int64_t size, std::uint64_t seed) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) throw std::runtime_error("create " + file.string());
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  // Xorshift never leaves state 0, which would fill the file with zeros; setting the lowest bit
  // rules that start out.
  std::uint64_t state = seed | 1;
  for (std::int64_t written = 0; written < size;) {
    for (std::uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    // The last piece may be shorter than the 1 MiB block: a size of 2.5 MiB is written as 1, 1 and
    // 0.5 MiB. A short write counts as a failure and is not resumed.
    const auto piece = static_cast<std::size_t>(
        std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size() * 8)));
    if (::write(fd.get(), block.data(), piece) != static_cast<ssize_t>(piece)) {
      throw std::runtime_error("write " + file.string() + ": " + std::strerror(errno));
    }
    written += static_cast<std::int64_t>(piece);
  }
  ::fsync(fd.get());
}

// Sorts its own copy, so the caller's run order survives for printing. {3, 1, 2} gives 2 and {4,
// 1, 3, 2} gives (2 + 3) / 2 = 2.5. `values` must not be empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// `figures` needs at least one entry, since the iterator is dereferenced unchecked. Rates use the
// default; memory passes true to get the smallest.
double Best(const std::vector<double>& figures, bool lower_is_better) {
  return lower_is_better ? *std::min_element(figures.begin(), figures.end())
                         : *std::max_element(figures.begin(), figures.end());
}

// Only the command's stdout is captured, and its exit status is ignored: no output at all, or a
// failed popen, gives "?".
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
  // The first two fields are the load averages over 1 and 5 minutes, which show whether other work
  // disturbed the run.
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

// `max_clients` is only printed here, so pass the value given to StartPureFtpd. The version is the
// first line of the help text without its first word.
void PrintPureFtpd(const std::string& pure_ftpd, const std::string& note, int max_clients) {
  std::printf(
      "  pure-ftpd:  %s %s, unpacked from Debian's package (anonymous only, -H, -c %d -C %d, "
      "-L 1000000:8, -f none; %s)\n",
      pure_ftpd.c_str(),
      CommandOutput("'" + pure_ftpd + "' --help 2>&1 | head -1 | cut -d' ' -f2-").c_str(),
      max_clients, max_clients, note.c_str());
}

// Returning false leaves the word to the benchmark's own options. A count that is not a number
// makes std::stoi throw.
bool ServerOptions::Take(const std::string& word, const std::string& value) {
  if (word == "--repeats") {
    repeats = std::stoi(value);
  } else if (word == "--dir") {
    dir = value;
  } else if (word == "--program") {
    program = value;
  } else if (word == "--vsftpd") {
    vsftpd = value;
  } else if (word == "--pure-ftpd") {
    pure_ftpd = value;
  } else {
    return false;
  }
  return true;
}

// Shared options are tried before `own`, so a benchmark cannot redefine one of them. Words in
// `flags` take no value and go straight to `own` with an empty one: "--tls --clients 50" calls
// own("--tls", ""), then own("--clients", "50").
void ReadCommandLine(int argc, char** argv, ServerOptions& options, const OwnOption& own,
                     const std::vector<std::string>& flags) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool flag = std::find(flags.begin(), flags.end(), word) != flags.end();
    if (!flag && i + 1 >= argc) throw std::runtime_error(word + " needs a value");
    // The increment consumes the value, even one that begins with dashes; the check above
    // guarantees that it exists.
    const std::string value = flag ? std::string() : argv[++i];
    if (!flag && options.Take(word, value)) continue;
    if (!own(word, value)) throw std::runtime_error("unknown option " + word);
  }
}

// The build can fix the path through the macro; the fallback is relative and only works from the
// folder that contains build.
std::string ServerOptions::BuiltProgramPath() {
#ifdef QFTP_PROGRAM_PATH
  return QFTP_PROGRAM_PATH;
#else
  return "build/quenmore-ftp";
#endif
}

std::string ServerOptions::UnpackedPureFtpdPath() {
#ifdef QFTP_PURE_FTPD_PATH
  return QFTP_PURE_FTPD_PATH;
#else
  return "build/bench-peers/pure-ftpd/usr/sbin/pure-ftpd";
#endif
}

}  // namespace qftp::bench
