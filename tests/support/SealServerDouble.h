#pragma once

#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proof/Ed25519PublicKey.h"
#include "support/FakeS3Server.h"
#include "support/TestTimeStampAuthority.h"

namespace tessaly::test {

// A seal server on 127.0.0.1 (an ephemeral port) that answers "POST
// /api/seal" the way the mode says, signing receipts with an Ed25519 key made
// for this object, and records every request it reads.
class SealServerDouble {
 public:
  enum class Mode {
    ok,                // 200 with id, receivedAt and a valid receipt
    okWithToken,       // the same with tsaToken and tsaUrl
    unavailable,       // 503 {"reason":"maintenance"}
    unavailableEmpty,  // 503 with an empty body
    created,           // 201 with a complete, valid body
    noReceipt,         // 200 without "receipt"
    shortReceipt,      // 200 with a 48-byte receipt
    wrongKey,          // 200 signed by another key
    notJson,           // 200 with a body that is not JSON
    oversized,         // 200 with a body far over the client's limit
    delayed            // answers only after delaySeconds
  };

  explicit SealServerDouble(Mode mode = Mode::ok);
  ~SealServerDouble();
  SealServerDouble(const SealServerDouble&) = delete;
  SealServerDouble& operator=(const SealServerDouble&) = delete;

  void setMode(Mode mode) { mode_ = mode; }
  // The standard base64 token that okWithToken sends (default: "token").
  void setTsaToken(std::string base64);
  // From now on okWithToken sends a real time-stamp response of this
  // authority for the export hash of each request.
  void useTimeStampAuthority(std::shared_ptr<const TestTimeStampAuthority> authority) { tsa_ = std::move(authority); }
  double delaySeconds = 1.5;

  // "http://127.0.0.1:<port>"
  std::string baseURL() const { return server_->endpoint(); }
  Ed25519PublicKey publicKey() const;
  std::vector<FakeS3Server::Request> requests() const { return server_->requests(); }

  static constexpr const char* receivedAt = "2026-12-14T12:00:00Z";

 private:
  FakeS3Server::Response answer(const FakeS3Server::Request& request);

  EVP_PKEY* key_ = nullptr;
  EVP_PKEY* otherKey_ = nullptr;
  std::atomic<Mode> mode_;
  std::atomic<int> issued_{0};
  std::string tsaToken_ = "dG9rZW4=";
  std::shared_ptr<const TestTimeStampAuthority> tsa_;
  std::unique_ptr<FakeS3Server> server_;
};

}  // namespace tessaly::test
