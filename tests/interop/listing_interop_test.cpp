// Public FTP clients read our listings: curl (names only and the long
// layout), lftp (its own parse of the long lines in ls, cls and a mirror of
// a small tree) and Python's ftplib (NLST and MLSD) all see the same entries,
// names with blanks and UTF-8 bytes included, and none of the hidden ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interop/interop_fixture.h"

namespace qftp::test {
namespace {

namespace fs = std::filesystem;

const std::string kBlankName = "with blank.txt";
const std::string kUtf8Name = "na\xC3\xAFve \xE2\x82\xAC.txt";  // "naïve €.txt"
const std::string kFolderName = "sub dir";

std::set<std::string> Lines(const std::string& output) {
  std::set<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

class ListingInteropTest : public InteropTest {
 protected:
  void SetUp() override {
    InteropTest::SetUp();
    if (IsSkipped()) return;
    WriteWholeFile(Storage() + "plain.txt", "plain");
    WriteWholeFile(Storage() + kBlankName, "blank");
    WriteWholeFile(Storage() + kUtf8Name, BinaryContent(1000, 3));
    WriteWholeFile(Storage() + ".hidden", "never listed");
    fs::create_directories(Storage() + kFolderName + "/deeper");
    WriteWholeFile(Storage() + kFolderName + "/inner " + kUtf8Name, BinaryContent(70000, 4));
    WriteWholeFile(Storage() + kFolderName + "/deeper/deep.txt", "deep");
  }

  // What every listing of the root must name: the hidden file stays out.
  static std::set<std::string> RootNames() {
    return {"plain.txt", kBlankName, kUtf8Name, kFolderName};
  }

  std::string Url(const std::string& path) const {
    return std::string("ftp://") + kUser + ":" + kPassword +
           "@127.0.0.1:" + std::to_string(port()) + "/" + path;
  }

  std::string LftpSession() const {
    return std::string(
               "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 5; "
               "set ftp:ssl-allow no; set ftp:use-mlsd no; open -u ") +
           kUser + "," + kPassword + " -p " + std::to_string(port()) + " 127.0.0.1; ";
  }

  // Runs a tool found on PATH and returns its output; skips when missing.
  std::string RunTool(const std::string& name, const std::vector<std::string>& arguments) {
    const auto program = FindOnPath(name);
    if (!program) {
      ADD_FAILURE() << name << " is not installed";
      return "";
    }
    const ToolRun run = Run(*program, arguments);
    EXPECT_EQ(run.status, std::optional<int>(0)) << run.output;
    return run.output;
  }
};

// The final field of a long line: everything after the time or year.
std::string NameOfLongLine(const std::string& line) {
  std::istringstream fields(line);
  std::string field;
  for (int i = 0; i < 8 && fields >> field; ++i) {
  }
  std::string rest;
  std::getline(fields, rest);
  return rest.empty() ? rest : rest.substr(1);
}

TEST_F(ListingInteropTest, CurlListsNamesAndLongLines) {
  EXPECT_EQ(Lines(RunTool("curl", {"-sS", "--max-time", "15", "--list-only", Url("")})),
            RootNames());

  std::set<std::string> long_names;
  for (const std::string& line : Lines(RunTool("curl", {"-sS", "--max-time", "15", Url("")}))) {
    if (line.starts_with("total ")) continue;
    long_names.insert(NameOfLongLine(line));
    EXPECT_EQ(line[0], NameOfLongLine(line) == kFolderName ? 'd' : '-') << line;
  }
  EXPECT_EQ(long_names, RootNames());

  EXPECT_EQ(Lines(RunTool("curl", {"-sS", "--max-time", "15", "--list-only", Url("sub%20dir/")})),
            (std::set<std::string>{"deeper", "inner " + kUtf8Name}));
}

TEST_F(ListingInteropTest, LftpParsesLongLinesAndMirrorsTheTree) {
  // cls shows lftp's own parse of the long lines: names, and "/" after a
  // folder.
  EXPECT_EQ(Lines(RunTool("lftp", {"-c", LftpSession() + "cls -1F"})),
            (std::set<std::string>{"plain.txt", kBlankName, kUtf8Name, kFolderName + "/"}));
  std::set<std::string> ls_names;
  for (const std::string& line : Lines(RunTool("lftp", {"-c", LftpSession() + "ls"}))) {
    if (!line.starts_with("total ")) ls_names.insert(NameOfLongLine(line));
  }
  EXPECT_EQ(ls_names, RootNames());

  const std::string mirror = Local() + "mirror";
  RunTool("lftp", {"-c", LftpSession() + "mirror / " + mirror});
  std::set<std::string> mirrored;
  for (const auto& entry : fs::recursive_directory_iterator(mirror)) {
    const std::string relative = fs::relative(entry.path(), mirror).string();
    mirrored.insert(relative);
    if (entry.is_regular_file()) {
      EXPECT_EQ(ReadWholeFile(entry.path().string()), ReadWholeFile(Storage() + relative))
          << relative;
    }
  }
  EXPECT_EQ(mirrored,
            (std::set<std::string>{"plain.txt", kBlankName, kUtf8Name, kFolderName,
                                   kFolderName + "/inner " + kUtf8Name, kFolderName + "/deeper",
                                   kFolderName + "/deeper/deep.txt"}));
}

TEST_F(ListingInteropTest, FtplibReadsNamesAndFacts) {
  const std::string script = QFTP_INTEROP_DIR "/ftplib_client.py";
  const std::string at = std::to_string(port());
  EXPECT_EQ(Lines(RunTool("python3", {script, at, "nlst", ""})), RootNames());

  std::set<std::string> facts;
  for (const std::string& line : Lines(RunTool("python3", {script, at, "mlsd", ""}))) {
    if (line.starts_with(".\t") || line.starts_with("..\t")) continue;
    facts.insert(line);
  }
  EXPECT_EQ(facts, (std::set<std::string>{"plain.txt\tfile\t5", kBlankName + "\tfile\t5",
                                          kUtf8Name + "\tfile\t1000", kFolderName + "\tdir\t0"}));
}

}  // namespace
}  // namespace qftp::test
