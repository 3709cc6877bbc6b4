// Reply-text tables: items with unique codes, and the rules that fill an
// empty reply text from them.
#include <utility>

#include "control/reply.h"

namespace qftp {

namespace {

// Deliberately one class lower than the usual reading of the classes; these
// are the texts clients have always received.
const char* BuiltInClassText(int class_code) {
  switch (class_code) {
    case 100:
      return "Information";
    case 200:
      return "Ok";
    case 300:
      return "Temporary Error";
    case 400:
      return "Permanent Error";
    case 500:
      return "Unknown Internal Error";
    default:
      return nullptr;
  }
}

}  // namespace

TReply& TReplies::Add(const std::string& code, std::string_view text) {
  std::unique_ptr<TReply> item = NewItem();
  item->owner_ = this;
  item->SetCode(code);
  item->SetText(text);
  items_.push_back(std::move(item));
  return *items_.back();
}

const TReply* TReplies::Find(const std::string& code, const TReply* excluded) const {
  if (code.empty()) return nullptr;
  for (const auto& item : items_) {
    if (item.get() != excluded && item->code_ == code) return item.get();
  }
  return nullptr;
}

void TReplies::FillText(TReply& reply) const {
  if (!reply.text_.empty()) return;
  if (const TReply* found = Find(reply.code_, &reply)) reply.text_ = found->text_;
}

std::unique_ptr<TReply> TReplies::NewItem() const {
  return std::make_unique<TReply>();
}

void TRepliesRFC::FillText(TReply& reply) const {
  TReplies::FillText(reply);
  if (!reply.Text().empty()) return;
  const int class_code = reply.NumericCode() / 100 * 100;
  if (const TReply* found = Find(std::to_string(class_code), &reply)) {
    reply.Text() = found->Text();
  } else if (const char* text = BuiltInClassText(class_code)) {
    reply.Text() = {text};
  }
}

std::unique_ptr<TReply> TRepliesRFC::NewItem() const {
  return std::make_unique<TReplyRFC>();
}

std::unique_ptr<TReply> TRepliesFTP::NewItem() const {
  return std::make_unique<TReplyFTP>();
}

}  // namespace qftp
