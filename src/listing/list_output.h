// The listing output: the items a list handler adds for one listing command,
// the settings that shape the text, and the writers that turn the items into
// lines (long Unix lines, bare names or fact lines).
//
// Ownership: the output owns its items; references returned by Add() and
// operator[] stay valid until the output is destroyed. Lines are appended to
// caller-owned lines: a TListingLines (the text the data connection sends) or
// a vector of strings. Not thread-safe: an output belongs to the session
// thread of the command that created it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "listing/date_parts.h"
#include "listing/date_time.h"
#include "listing/dir_entry.h"
#include "listing/item_store.h"
#include "listing/list_output_item.h"
#include "listing/listing_lines.h"
#include "listing/mlst_facts.h"

namespace qftp {

// Which line style a long listing uses. One byte, values fixed.
enum class TOutputFormat : std::uint8_t { ofUnix = 0, ofMsDos = 1, ofEplf = 2 };

// Reports the host's current offset from UTC in minutes east of Greenwich,
// daylight saving included. May throw (with the host's message) when the
// host cannot tell.
using TUtcOffsetSource = std::function<int()>;

// Reports the current local date-time (the "today" of the recent-date rule).
using TLocalNowSource = std::function<TDateTime()>;

class TFTPListOutput {
 public:
  // `utc_offset` is asked whenever a UTC time has to be shown as local time
  // or the reverse; without one the host is taken to run on UTC. `now` tells
  // the date that decides which Unix lines show a time and which a year;
  // without one the host's clock is read.
  explicit TFTPListOutput(TUtcOffsetSource utc_offset = {}, TLocalNowSource now = {});
  virtual ~TFTPListOutput();
  TFTPListOutput(const TFTPListOutput&) = delete;
  TFTPListOutput& operator=(const TFTPListOutput&) = delete;

  // Appends an item with default fields and returns it for the caller to fill.
  TFTPListOutputItem& Add();
  std::size_t Count() const { return items_.size(); }
  // REQUIRES: index < Count().
  TFTPListOutputItem& operator[](std::size_t index) { return items_[index]; }
  const TFTPListOutputItem& operator[](std::size_t index) const { return items_[index]; }

  // Listing options; case matters and a letter counts wherever it stands:
  // "l" long layout even for names, "a" list "." and ".." (Unix format
  // only), "T" full times in Unix lines.
  std::string Switches;
  TOutputFormat OutputFormat = TOutputFormat::ofUnix;
  // Write the "total" line ahead of a long Unix listing.
  bool TotalLine = false;

  // The host's current offset from UTC in minutes east (0 without a source).
  // Throws what the source throws.
  int UtcOffsetMinutes() const;

  // The modification time to print: ModTimeUtc shifted by the current zone
  // offset when it is known (non-zero), else ModTime unchanged. Throws what
  // the offset source throws.
  virtual TDateTime LocalModTime(const TFTPListOutputItem& item) const;

  // A local date-time in UTC, shifted by the offset in force now (not the
  // one at that date). Throws what the offset source throws.
  TDateTime LocalToUtc(TDateTime local) const;

  // Line writers; each returns one line without a line end. WriteDirectory
  // goes through MsDosLine and EplfLine always, through UnixLine and
  // NameLine only when LinesThroughWriters() says so.
  virtual std::string UnixLine(const TFTPListOutputItem& item) const;
  virtual std::string MsDosLine(const TFTPListOutputItem& item) const;
  virtual std::string EplfLine(const TFTPListOutputItem& item) const;
  virtual std::string NameLine(const TFTPListOutputItem& item) const;
  virtual std::string FactLine(const TFTPListOutputItem& item, TMlstFacts facts) const;

  // The common LIST/NLST writer: picks the layout, filters "." and "..",
  // places the items into a directory tree, orders it and appends the lines
  // of the listed directory's own entries to `lines`. Subdirectory contents
  // are never written.
  virtual void WriteDirectory(TListingLines& lines, bool is_list) const;
  // WriteDirectory(lines, true).
  virtual void WriteList(TListingLines& lines) const;
  // Empties `lines`, then appends FactLine(item, facts) for every item in
  // the order they were added: no tree, no sorting, no filtering.
  virtual void WriteFacts(TListingLines& lines, TMlstFacts facts) const;
  // WriteDirectory(lines, false).
  virtual void WriteNames(TListingLines& lines) const;

  // The same writers appending one string per line.
  void WriteDirectory(std::vector<std::string>& lines, bool is_list) const;
  void WriteList(std::vector<std::string>& lines) const;
  void WriteFacts(std::vector<std::string>& lines, TMlstFacts facts) const;
  void WriteNames(std::vector<std::string>& lines) const;

 protected:
  // The line ahead of a long listing's entries. Called for every long
  // layout; writes "total " and the sum of BlockCount over `entries` when
  // the format is Unix and TotalLine is set, nothing otherwise.
  virtual void WriteTotalLine(TListingLines& lines, const std::vector<TListedEntry>& entries) const;

  // Whether WriteDirectory makes long Unix lines and bare names with
  // UnixLine and NameLine. This class answers false and formats them
  // straight into the listing's text instead, the same text those writers
  // give, sparing a string per line; so does a derived output unless it
  // answers true, as one that replaces either writer must.
  virtual bool LinesThroughWriters() const;

 private:
  bool HasSwitch(char letter) const;
  // UnixLine appending to `line`, given the final component of the item's
  // name: the listing writers of this class format straight into the
  // listing's text with it.
  void AppendUnixLine(std::string& line, const TFTPListOutputItem& item,
                      std::string_view name) const;
  // The recent-date threshold of Unix lines, from today's local date.
  TDateTime Today() const;
  // Today's date as the recent-date rule reads it: the one taken for the
  // whole listing while WriteDirectory runs, else read afresh.
  TDateParts TodayParts() const;

  // Holds today's date for the lines of one listing, so that the clock is
  // read once rather than per line.
  class TodayHeld;

  TListItemStore items_;
  TUtcOffsetSource utc_offset_;
  TLocalNowSource now_;
  mutable std::optional<TDateParts> held_today_;
};

}  // namespace qftp
