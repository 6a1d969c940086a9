#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/TimePoint.h"
#include "proof/Ed25519PublicKey.h"
#include "proof/SealAnchor.h"
#include "proof/SealFile.h"

namespace tessaly {

class HttpSession;

// The client of the seal server: POSTs an export's hash and manifest head to
// "api/seal" under the base address and turns the answer into a SealAnchor
// whose receipt has been checked against the server's Ed25519 key. The answer
// is untrusted: its size is capped, every member is checked, and a receipt
// that does not verify is never returned. Failures are SealError. Holds only
// constant fields; blocking, so callers with a user interface call it off
// their main thread.
class SealAnchorClient {
 public:
  using Clock = std::function<TimePoint()>;

  // Seconds for the whole request, connecting included.
  static constexpr double timeout = 10;
  // The longest answer read; a receipt with a time-stamp token is a few KiB.
  static constexpr size_t maxReplyBytes = 256 * 1024;

  // The build's seal server (ProductSite::baseURL); empty when it names none.
  static std::string productionBaseURL();

  // Without a session the client makes its own (no cookies, cache or
  // credentials); without a key receipts are checked against the embedded
  // one. `timeoutSeconds` exists for tests that must not wait ten seconds.
  explicit SealAnchorClient(std::string baseURL, std::shared_ptr<const HttpSession> session = nullptr,
                            std::optional<Ed25519PublicKey> publicKey = std::nullopt, Clock now = TimePoint::now,
                            double timeoutSeconds = timeout);

  // The base address with the path component "api/seal" appended.
  static std::string endpoint(std::string_view base);

  // {"v":1,"exportSha256":…,"manifestHead":…|null}, canonical and compact.
  static std::string requestBody(const std::string& exportSha256, const std::optional<std::string>& manifestHead);

  // The anchor an answer describes, not yet verified (verifiedLocally false):
  // SealError server for any status but 200 (with the body's text member
  // "reason", or "no reason given"); SealError badReceipt when a 200 body is
  // not an object with the texts id, receivedAt and receipt, or when id or
  // receivedAt hold control characters. tsaToken is kept only when it is
  // standard base64.
  static SealAnchor interpretReply(int status, std::string_view body);

  // Sends the request and returns the verified anchor (verifiedLocally true).
  // Throws SealError transport for a missing configuration or a failed
  // exchange, and the failures of interpretReply and of receipt checking.
  SealAnchor anchor(const std::string& exportSha256, const std::optional<std::string>& manifestHead) const;

  // Reads the seal at the path, anchors it, rewrites the file atomically with
  // the anchor (replacing any earlier one) and returns the new seal. On any
  // failure the file is left as it was.
  SealFile anchorSeal(const std::string& sealPath) const;

  const std::string& baseURL() const { return baseURL_; }
  // Whether a receipt can be checked at all: a key was given, or the build
  // names a well-formed one. Without it no anchor can ever be verified.
  bool checksReceipts() const;
  TimePoint now() const { return now_(); }

 private:
  std::string baseURL_;
  std::shared_ptr<const HttpSession> session_;
  std::optional<Ed25519PublicKey> publicKey_;
  Clock now_;
  double timeoutSeconds_;
};

}  // namespace tessaly
