// record_arguments: a stand-in post-upload program for the protocol run.
// Writes its arguments (after its own name), one per line, to the file named
// by the environment variable QFTP_RECORD_FILE. It writes a temporary file
// first and renames it into place, so that a reader never sees half a record.
// Standard library only, so that the same source builds for every host the
// program is built for.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <system_error>

namespace {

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
  const char* record_file = std::getenv("QFTP_RECORD_FILE");
  if (record_file == nullptr || *record_file == '\0') {
    std::cerr << "record_arguments: QFTP_RECORD_FILE is not set\n";
    return 2;
  }
  const std::filesystem::path target(record_file);
  const std::filesystem::path temporary = TemporaryNameFor(target);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    out.flush();
    if (!out) {
      std::cerr << "record_arguments: cannot write " << temporary.string() << "\n";
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::cerr << "record_arguments: cannot rename to " << target.string() << ": " << error.message()
              << "\n";
    std::filesystem::remove(temporary, error);
    return 1;
  }
  return 0;
}
