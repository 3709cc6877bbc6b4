// Runs public FTP clients (Python's ftplib, curl, lftp) against the real
// program in console mode on ephemeral ports. Each test gets a fresh program
// with its own storage root and a folder for the client's local files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/program_process.h"
#include "support/temp_folder.h"

namespace qftp::test {

// The full path of `name` found on PATH, or nullopt.
std::optional<std::string> FindOnPath(const std::string& name);

// Bytes of every value, CR and LF among them, so that any line-end
// conversion shows; `seed` makes different files differ.
std::string BinaryContent(std::size_t size, unsigned seed);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);

class InteropTest : public ::testing::Test {
 public:
  // Any name and password log in (none is configured); ftplib_client.py
  // uses the same.
  static constexpr const char* kUser = "interop";
  static constexpr const char* kPassword = "secret";

 protected:
  // Starts the program (skips the test when it is not built) and waits
  // until it greets.
  void SetUp() override;

  struct ToolRun {
    std::optional<int> status;  // nullopt: still running at the deadline
    std::string output;         // standard output, then standard error
  };
  // Runs `program` with `arguments` to its end, bounded.
  static ToolRun Run(const std::string& program, const std::vector<std::string>& arguments,
                     std::chrono::seconds deadline = std::chrono::seconds(20));

  std::uint16_t port() const { return control_port_; }
  // The storage root and the client's own folder, both ending with "/".
  const std::string& Storage() const { return storage_; }
  const std::string& Local() const { return local_.Path(); }

 private:
  TempFolder work_;
  TempFolder local_;
  std::string storage_;
  std::uint16_t control_port_ = 0;
  std::unique_ptr<ProgramProcess> program_;
};

}  // namespace qftp::test
