// Replies: a numeric code and text lines, the reply-text tables that fill an
// empty text, and the exact lines a reply becomes on the wire.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qftp {

class TReplies;

// How the middle lines of a multi-line FTP reply are written.
enum class TReplyRFCFormat { rfNormal = 0, rfIndentMidLines = 1 };

// Cuts a text at every CR, LF or CR LF. An empty text gives no lines, a final
// line break adds no empty line, and a NUL character ends the text.
std::vector<std::string> SplitTextLines(std::string_view text);

// The bytes of `lines`, each followed by CR LF.
std::string JoinWireLines(const std::vector<std::string>& lines);

// Base reply: any code string is valid; produces no wire lines of its own.
// A reply is either free-standing or an item of one TReplies table (which
// owns it). Not thread-safe: a reply belongs to one command or is read-only.
class TReply {
 public:
  // `reply_texts` is the table consulted by FillText(); not owned, may be null.
  explicit TReply(const TReplies* reply_texts = nullptr);
  virtual ~TReply() = default;
  TReply(const TReply&) = delete;
  TReply& operator=(const TReply&) = delete;

  const std::string& Code() const { return code_; }
  // Sets the code string. Same as the current one: nothing changes. Else
  // validates (throws EngineError "Reply Code is not valid: %s"), checks that
  // no other item of the owning table has it (throws EngineError "Reply
  // already exists for " + code), resets, then stores it.
  void SetCode(const std::string& code);
  // SetCode with the decimal form of `code`.
  void SetNumericCode(int code);
  // The integer value of Code(), or 0 when empty or not a number.
  int NumericCode() const;

  const std::vector<std::string>& Text() const { return text_; }
  std::vector<std::string>& Text() { return text_; }
  // Replaces the text by `text` split into lines.
  void SetText(std::string_view text);

  void SetCodeAndText(int code, std::string_view text);
  void SetCodeAndText(const std::string& code, std::string_view text);

  // Empties the code and the text (TReplyFTP: also the format).
  virtual void Reset();
  virtual bool CodeIsValid(const std::string& code) const;
  // TReply: the code is not empty.
  virtual bool HasReply() const;
  // The lines to write, without line ends.
  virtual std::vector<std::string> WireLines() const;

  // Lets the linked table fill an empty text.
  void FillText();
  const TReplies* ReplyTexts() const { return reply_texts_; }
  void SetReplyTexts(const TReplies* table) { reply_texts_ = table; }

  // Copies `source` into this reply, decided by both classes: FTP to FTP
  // copies numeric code, format and text; RFC/FTP to RFC/FTP numeric code and
  // text; otherwise the code string and text. Copying an empty code into an
  // RFC or FTP reply therefore fails validation with code 0.
  virtual void CopyFrom(const TReply& source);

 protected:
  // 0 for TReply, 1 for TReplyRFC, 2 for TReplyFTP; used by CopyFrom.
  virtual int ClassLevel() const { return 0; }

 private:
  friend class TReplies;
  std::string code_;
  std::vector<std::string> text_;
  const TReplies* reply_texts_ = nullptr;
  const TReplies* owner_ = nullptr;  // the table this reply is an item of
};

// RFC 959 replies: three-digit codes (100..999, or blank), multi-line format,
// built-in texts by code class.
class TReplyRFC : public TReply {
 public:
  using TReply::TReply;
  bool CodeIsValid(const std::string& code) const override;
  // Numeric code at least 1, or at least one text line.
  bool HasReply() const override;
  std::vector<std::string> WireLines() const override;

 protected:
  int ClassLevel() const override { return 1; }
};

class TReplyFTP : public TReplyRFC {
 public:
  using TReplyRFC::TReplyRFC;
  TReplyRFCFormat ReplyFormat = TReplyRFCFormat::rfNormal;

  void Reset() override;
  std::vector<std::string> WireLines() const override;
  void CopyFrom(const TReply& source) override;

 protected:
  int ClassLevel() const override { return 2; }
};

// A reply-text table: owns its items, codes unique within it.
class TReplies {
 public:
  TReplies() = default;
  virtual ~TReplies() = default;
  TReplies(const TReplies&) = delete;
  TReplies& operator=(const TReplies&) = delete;

  // Appends an item with `code` and `text` (throws as SetCode does).
  TReply& Add(const std::string& code, std::string_view text);
  std::size_t Count() const { return items_.size(); }
  const TReply& operator[](std::size_t i) const { return *items_[i]; }

  // The first item whose code equals `code` exactly and is not `excluded`;
  // null when `code` is empty or none matches.
  const TReply* Find(const std::string& code, const TReply* excluded) const;

  // Copies the text of the item with the reply's own code into an empty reply.
  virtual void FillText(TReply& reply) const;

 protected:
  virtual std::unique_ptr<TReply> NewItem() const;

 private:
  std::vector<std::unique_ptr<TReply>> items_;
};

// Then the code class (e.g. "300"), then the built-in class texts.
class TRepliesRFC : public TReplies {
 public:
  void FillText(TReply& reply) const override;

 protected:
  std::unique_ptr<TReply> NewItem() const override;
};

class TRepliesFTP : public TRepliesRFC {
 protected:
  std::unique_ptr<TReply> NewItem() const override;
};

}  // namespace qftp
