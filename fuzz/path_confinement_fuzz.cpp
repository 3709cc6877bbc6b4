// Any current directory and any argument: the processed path holds no ".."
// segment and, mapped onto the storage root, never leaves the root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/local_path.h"
#include "text/path_processing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  const std::string_view current = cut == std::string_view::npos ? "/" : input.substr(0, cut);
  const std::string_view argument = cut == std::string_view::npos ? input : input.substr(cut + 1);
  constexpr std::string_view kRoot = "/srv/drop/";
  for (const auto processing :
       {qftp::TFTPPathProcessing::ftppDOS, qftp::TFTPPathProcessing::ftppUnix}) {
    const std::string processed = qftp::ResolvePath(processing, current, argument);
    // Processing alone already keeps ".." out; the mapping's refusal of
    // ".." is only a second line of defence.
    std::size_t start = 0;
    for (std::size_t end = 0; end <= processed.size(); ++end) {
      if (end == processed.size() || processed[end] == '/') {
        if (std::string_view(processed).substr(start, end - start) == "..") std::abort();
        start = end + 1;
      }
    }
    for (const std::string& path : {processed, qftp::CleanSeparators(processed)}) {
      if (const auto local = qftp::MapToStorage(kRoot, path)) {
        if (!qftp::IsInsideRoot(kRoot, *local)) std::abort();
      }
      if (const auto unmapped = qftp::JoinUnderRoot(kRoot, path)) {
        if (!qftp::IsInsideRoot(kRoot, *unmapped)) std::abort();
      }
    }
  }
  return 0;
}
