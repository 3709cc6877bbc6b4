// record_arguments: a stand-in for the post-upload program, and the program
// the process tests start. Writes the arguments it received (after its own
// name) in UTF-8, each ended by a NUL, to the file named by the environment
// variable QFTP_RECORD_FILE. It writes a temporary file first and renames it
// into place, so that a reader never sees half a record.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "platform/process/environment.h"
#include "platform/process/program_arguments.h"

namespace {

// The path named by UTF-8 `text`, whatever the host's narrow encoding.
std::filesystem::path PathOf(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A name beside `target` that no other running copy of this program picks.
std::filesystem::path TemporaryNameFor(const std::filesystem::path& target) {
  std::random_device random;
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path temporary = target;
  temporary += "." + std::to_string(random()) + "-" + std::to_string(ticks) + ".part";
  return temporary;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<std::string> record_file =
      qftp::platform::EnvironmentValue("QFTP_RECORD_FILE");
  if (!record_file || record_file->empty()) {
    std::cerr << "record_arguments: QFTP_RECORD_FILE is not set\n";
    return 2;
  }
  const std::filesystem::path target = PathOf(*record_file);
  const std::filesystem::path temporary = TemporaryNameFor(target);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const std::string& argument : qftp::platform::ProgramArguments(argc, argv)) {
      out << argument << '\0';
    }
    out.flush();
    if (!out) {
      std::cerr << "record_arguments: cannot write " << *record_file << ".part\n";
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::cerr << "record_arguments: cannot rename to " << *record_file << ": " << error.message()
              << "\n";
    std::filesystem::remove(temporary, error);
    return 1;
  }
  return 0;
}
