#pragma once

#include <stdexcept>
#include <string>

namespace tessaly {

// The error of sealing, seal verification and anchoring. what() is one
// sentence ending in a full stop, shown to the user unchanged.
class SealError : public std::runtime_error {
 public:
  enum class Kind { noSeal, badSeal, badReceipt, server, transport };

  // "No seal file at <path>."
  static SealError noSeal(const std::string& path);
  // "The seal file could not be read: <reason>."
  static SealError badSeal(const std::string& reason);
  // "The anchor receipt did not verify: <reason>."
  static SealError badReceipt(const std::string& reason);
  // "The seal server answered HTTP <status>: <message>."
  static SealError server(int status, const std::string& message);
  // "Could not reach the seal server: <reason>."
  static SealError transport(const std::string& reason);

  Kind kind() const { return kind_; }
  // The path, reason or message the case carries.
  const std::string& detail() const { return detail_; }
  int status() const { return status_; }
  std::string errorDescription() const { return what(); }

 private:
  SealError(Kind kind, std::string detail, int status, const std::string& description)
      : std::runtime_error(description), kind_(kind), detail_(std::move(detail)), status_(status) {}

  Kind kind_;
  std::string detail_;
  int status_;
};

}  // namespace tessaly
