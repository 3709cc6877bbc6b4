/*
 * Writes a shell script into a temporary folder and follows its copies through the files they
 * leave there. Each copy creates a marker under "running", appends its number and the marker count
 * to "started", holds, then removes its marker and appends to "ended". The C++ side polls these
 * files and rereads them whole on each check, so the folder is the only link between test and
 * copies.
 */
#include "support/counting_program.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/child_processes.h"
#include "support/wait_until.h"

namespace qftp::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// folder_ is declared before script_, so its path exists when script_ is built from it.
CountingProgram::CountingProgram(Hold hold) : script_(folder_.Path() + "counting.sh") {
  const std::string& d = folder_.Path();
  fs::create_directory(d + "running");
  // A copy marks itself running before it counts and unmarks itself only
  // after its work, so a count never misses a copy that is running.
  const char* held = hold == Hold::kBriefly
                         ? "sleep 0.2\n"
                         : "i=0\nwhile [ ! -e \"$d/release\" ] && [ $i -lt 300 ]; do\n"
                           "  sleep 0.05\n  i=$((i + 1))\ndone\n";
  // The temporary stream closes the file at the end of this statement; a script still open for
  // writing can fail to start with ETXTBSY.
  std::ofstream(script_) << "#!/bin/sh\nd='" << d << "'\nid=$(basename \"$1\" .pdf)\n"
                         << ": > \"$d/running/$id\"\n"
                         << "echo \"$id $(ls \"$d/running\" | wc -l)\" >> \"$d/started\"\n"
                         << held << "rm \"$d/running/$id\"\necho \"$id\" >> \"$d/ended\"\n";
  fs::permissions(script_, fs::perms::owner_all);
}

std::string CountingProgram::StoredFile(int number) {
  return "/drop/" + std::to_string(number) + ".pdf";
}

std::vector<CountingProgram::Start> CountingProgram::Starts() const {
  std::vector<Start> starts;
  for (const std::string& line : Lines(folder_.Path() + "started")) {
    std::istringstream fields(line);
    // If a line holds only the first field, running stays -1.
    Start start{-1, -1};
    fields >> start.number >> start.running;
    starts.push_back(start);
  }
  return starts;
}

std::size_t CountingProgram::Ends() const {
  return Lines(folder_.Path() + "ended").size();
}

bool CountingProgram::WaitForStarts(std::size_t count) const {
  return WaitUntil([&] { return Starts().size() >= count; }, kPatience, 10ms);
}

bool CountingProgram::WaitForEnds(std::size_t count) const {
  return WaitUntil([&] { return Ends() >= count; }, kPatience, 10ms);
}

void CountingProgram::Release() const {
  // The empty file is the whole signal: held copies check for its existence between sleeps.
  std::ofstream(folder_.Path() + "release").flush();
}

bool WaitForChildProcessesAtMost(int count) {
  return WaitUntil([count] { return CountChildProcesses(false) <= count; }, kPatience, 10ms);
}

}  // namespace qftp::test
