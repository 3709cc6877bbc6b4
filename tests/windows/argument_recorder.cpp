// A started program for the process tests: writes the arguments it received
// (as the system splits its command line) in UTF-8, each ended by a NUL, to
// the file named by QFTP_ARGUMENTS_FILE. It writes a side file first and
// renames it, so that the test never reads a half-written record.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/environment.h"
#include "platform/program_arguments.h"
#include "platform/text_encoding.h"

int main(int argc, char** argv) {
  const std::optional<std::string> target = qftp::platform::EnvironmentValue("QFTP_ARGUMENTS_FILE");
  if (!target) return 2;
  const std::wstring final_path = qftp::platform::WideFromUtf8(*target);
  const std::wstring side_path = final_path + L".part";
  {
    std::ofstream out(std::filesystem::path(side_path), std::ios::binary);
    for (const std::string& argument : qftp::platform::ProgramArguments(argc, argv)) {
      out << argument << '\0';
    }
    if (!out) return 3;
  }
  return ::MoveFileExW(side_path.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
