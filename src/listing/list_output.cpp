#include "listing/list_output.h"

#include <utility>

#include "listing/date_parts.h"
#include "listing/list_paths.h"
#include "platform/time/local_time.h"

namespace qftp {

namespace {

// Lines are written in name order, which visits the items and names in no
// order the memory likes: for a large folder nearly every one would be a
// cache miss. Fetching them some entries ahead overlaps those waits. The
// entry's path name ends where the item's name does (its final component is
// the name shown), so the name is reached without the item, and bare names
// need no item at all.
void FetchAhead(const std::vector<TListedEntry>& entries, std::size_t index, bool with_items) {
  constexpr std::size_t kItemDistance = 24;
  constexpr std::size_t kNameDistance = 12;
  if (with_items && index + kItemDistance < entries.size()) {
    const char* item = reinterpret_cast<const char*>(entries[index + kItemDistance].Item);
    for (std::size_t offset = 0; offset < sizeof(TFTPListOutputItem); offset += 64) {
      __builtin_prefetch(item + offset);
    }
  }
  if (index + kNameDistance < entries.size()) {
    // Both ends: the final component is found from the back, and a name
    // often spans two cache lines.
    const std::string_view name = entries[index + kNameDistance].PathName;
    __builtin_prefetch(name.data());
    __builtin_prefetch(name.data() + name.size());
  }
}

}  // namespace

TFTPListOutput::TFTPListOutput(TUtcOffsetSource utc_offset, TLocalNowSource now)
    : utc_offset_(std::move(utc_offset)), now_(std::move(now)) {}

TFTPListOutput::~TFTPListOutput() = default;

TFTPListOutputItem& TFTPListOutput::Add() {
  return items_.Add();
}

int TFTPListOutput::UtcOffsetMinutes() const {
  return utc_offset_ ? utc_offset_() : 0;
}

TDateTime TFTPListOutput::LocalModTime(const TFTPListOutputItem& item) const {
  if (item.ModTimeUtc == 0) return item.ModTime;
  // The offset in force now, not the one at the entry's date.
  return item.ModTimeUtc + UtcOffsetMinutes() / kMinutesPerDay;
}

TDateTime TFTPListOutput::LocalToUtc(TDateTime local) const {
  return local - UtcOffsetMinutes() / kMinutesPerDay;
}

TDateTime TFTPListOutput::Today() const {
  return now_ ? now_() : platform::NowLocalDateTime();
}

TDateParts TFTPListOutput::TodayParts() const {
  return held_today_ ? *held_today_ : DecodeDateTime(Today());
}

class TFTPListOutput::TodayHeld {
 public:
  // Only Unix lines without full times read today's date.
  explicit TodayHeld(const TFTPListOutput& output) : output_(output) {
    if (output_.OutputFormat == TOutputFormat::ofUnix && !output_.HasSwitch('T')) {
      output_.held_today_ = DecodeDateTime(output_.Today());
    }
  }
  TodayHeld(const TodayHeld&) = delete;
  TodayHeld& operator=(const TodayHeld&) = delete;
  ~TodayHeld() { output_.held_today_.reset(); }

 private:
  const TFTPListOutput& output_;
};

bool TFTPListOutput::HasSwitch(char letter) const {
  return Switches.find(letter) != std::string::npos;
}

void TFTPListOutput::WriteDirectory(TListingLines& lines, bool is_list) const {
  const bool unix_format = OutputFormat == TOutputFormat::ofUnix;
  const bool long_layout = (unix_format && HasSwitch('l')) || is_list;
  const bool show_dots = unix_format && HasSwitch('a');

  TDirEntry root("", nullptr);
  // Nearly every item is usually an entry of the listed folder itself.
  root.ReserveEntries(items_.size());
  // The names' lengths bound the text the lines need beyond their fields.
  std::size_t name_bytes = 0;
  // Directories first, so that a node exists before the entries inside it
  // arrive, and so that directories lead each node's entries before sorting.
  items_.ForEach([&](const TFTPListOutputItem& item) {
    if (item.Kind != EntryKind::ekDirectory && item.Kind != EntryKind::ekSymLinkDir) return;
    name_bytes += item.Name().size();
    const std::string_view path = StripLeadingSeparators(item.Name());
    if (!IsDotName(item.Name())) {
      root.AddSubDir(path, item);
    } else if (show_dots) {
      root.AddEntry(path, item);
    }
  });
  // The names lie scattered in memory, and the duplicate index slot of each
  // anywhere in a large table: both are fetched some items ahead.
  constexpr std::size_t kNameDistance = 24;
  constexpr std::size_t kSlotDistance = 12;
  const std::size_t count = items_.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kNameDistance < count) {
      const std::string& name = items_[i + kNameDistance].Name();
      __builtin_prefetch(name.data());
      __builtin_prefetch(name.data() + name.size());
    }
    if (i + kSlotDistance < count) {
      root.FetchAheadFor(StripLeadingSeparators(items_[i + kSlotDistance].Name()));
    }
    const TFTPListOutputItem& item = items_[i];
    if (item.Kind != EntryKind::ekFile && item.Kind != EntryKind::ekSymLink) continue;
    name_bytes += item.Name().size();
    // Only a name ending in "." can be a dot name.
    if (!show_dots && item.Name().ends_with('.') && IsDotName(item.Name())) continue;
    root.AddEntry(StripLeadingSeparators(item.Name()), item);
  }
  root.SortByName();

  const std::vector<TListedEntry>& entries = root.Entries();
  const bool direct = !LinesThroughWriters();
  // One line per entry and the "total" line: no regrowth of a large
  // listing. A long line's fields take about 60 bytes.
  constexpr std::size_t kLongLineFields = 64;
  lines.Reserve(entries.size() + 1,
                name_bytes + entries.size() * ((long_layout ? kLongLineFields : 0) +
                                               TListingLines::kLineEnd.size()));
  if (!long_layout) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      FetchAhead(entries, i, !direct);
      if (direct) {
        lines.push_back(FinalComponent(entries[i].PathName));
      } else {
        lines.push_back(NameLine(*entries[i].Item));
      }
    }
    return;
  }
  WriteTotalLine(lines, entries);
  const TodayHeld today(*this);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    FetchAhead(entries, i, true);
    const TFTPListOutputItem& item = *entries[i].Item;
    switch (OutputFormat) {
      case TOutputFormat::ofUnix:
        if (direct) {
          lines.AddLine([&](std::string& text) {
            AppendUnixLine(text, item, FinalComponent(entries[i].PathName));
          });
        } else {
          lines.push_back(UnixLine(item));
        }
        break;
      case TOutputFormat::ofMsDos:
        lines.push_back(MsDosLine(item));
        break;
      case TOutputFormat::ofEplf:
        lines.push_back(EplfLine(item));
        break;
    }
  }
}

bool TFTPListOutput::LinesThroughWriters() const {
  return false;
}

void TFTPListOutput::WriteTotalLine(TListingLines& lines,
                                    const std::vector<TListedEntry>& entries) const {
  if (OutputFormat != TOutputFormat::ofUnix || !TotalLine) return;
  // Summed wide: many large int32 counts must not wrap.
  std::int64_t blocks = 0;
  for (const auto& entry : entries) blocks += entry.Item->BlockCount;
  lines.push_back("total " + std::to_string(blocks));
}

void TFTPListOutput::WriteList(TListingLines& lines) const {
  WriteDirectory(lines, true);
}

void TFTPListOutput::WriteNames(TListingLines& lines) const {
  WriteDirectory(lines, false);
}

void TFTPListOutput::WriteFacts(TListingLines& lines, TMlstFacts facts) const {
  lines.clear();
  items_.ForEach([&](const TFTPListOutputItem& item) { lines.push_back(FactLine(item, facts)); });
}

namespace {

void AppendStrings(std::vector<std::string>& strings, const TListingLines& lines) {
  strings.reserve(strings.size() + lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) strings.emplace_back(lines[i]);
}

}  // namespace

void TFTPListOutput::WriteDirectory(std::vector<std::string>& lines, bool is_list) const {
  TListingLines written;
  WriteDirectory(written, is_list);
  AppendStrings(lines, written);
}

void TFTPListOutput::WriteList(std::vector<std::string>& lines) const {
  TListingLines written;
  WriteList(written);
  AppendStrings(lines, written);
}

void TFTPListOutput::WriteNames(std::vector<std::string>& lines) const {
  TListingLines written;
  WriteNames(written);
  AppendStrings(lines, written);
}

void TFTPListOutput::WriteFacts(std::vector<std::string>& lines, TMlstFacts facts) const {
  lines.clear();
  TListingLines written;
  WriteFacts(written, facts);
  AppendStrings(lines, written);
}

}  // namespace qftp
