#pragma once

#include <stdexcept>
#include <string>

namespace tessaly {

// Why an export could not be made. what() is the sentence shown to the user.
class ExportError : public std::runtime_error {
 public:
  enum class Kind { noSuchConversation, pdfFailed, unsealableName };

  // "No conversation "<key>" in this archive."
  static ExportError noSuchConversation(const std::string& key);
  // "The PDF could not be written: " + reason
  static ExportError pdfFailed(const std::string& reason);
  // A file name that is not UTF-8: its seal could not name it in a form that
  // reads back. Said before anything is written.
  static ExportError unsealableName(const std::string& name);

  Kind kind() const { return kind_; }
  // The conversation key, the PDF failure's reason or the file name.
  const std::string& detail() const { return detail_; }
  std::string errorDescription() const { return what(); }

  friend bool operator==(const ExportError& a, const ExportError& b) {
    return a.kind_ == b.kind_ && a.detail_ == b.detail_;
  }

 private:
  ExportError(Kind kind, std::string detail, const std::string& description)
      : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace tessaly
