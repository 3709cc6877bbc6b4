// Files below the storage root: deletion within the recent-file window and
// sizes.
#include "app/form.h"
#include "app/local_path.h"
#include "app/recent_window.h"
#include "control/errors.h"

namespace qftp::app {

void TForm1::FTPServer1DeleteFile(TFTPServerContext& /*ASender*/, const std::string& APathName) {
  const std::optional<std::string> file = MapToStorage(settings_.DataDir, APathName);
  const std::optional<std::int64_t> written =
      file ? file_system_.LastWriteTimeUnix(*file) : std::nullopt;
  if (!written) throw EngineError("Invalid argument to date encode");
  if (InsideRecentWindow(*written)) file_system_.DeleteFile(*file);
}

void TForm1::FTPServer1GetFileSize(TFTPServerContext& /*ASender*/, const std::string& AFilename,
                                   std::int64_t& VFileSize) {
  const std::optional<std::string> file = MapToStorage(settings_.DataDir, AFilename);
  VFileSize = file ? file_system_.FileSize(*file).value_or(0) : 0;
}

}  // namespace qftp::app
