/*
 * Copies argv from index 1, so an argc of 0 or 1 gives an empty list.
 */
#include "platform/process/program_arguments.h"

namespace qftp::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace qftp::platform
