#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/HttpRequest.h"

namespace tessaly {

// One HTTP answer: the status of the final response (interim 1xx answers
// are dropped), its header fields as received and the whole body.
struct HttpResponse {
  int statusCode = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;

  // The last field of that name, whatever the case of the name on the wire.
  std::optional<std::string> header(std::string_view name) const;
};

// The HTTP client of the S3 layer, over libcurl. TLS peer and host
// verification are always on; redirects are not followed; only http and
// https are spoken. The request's own header fields go out as set, and the
// client adds none that a signature covers (no Content-Type, no
// "Expect: 100-continue"). Safe to share between threads: every request
// uses its own connection handle.
class HttpSession {
 public:
  struct Options {
    // A bundle of trusted certificates in place of the system's (tests).
    std::optional<std::string> caFile;
  };

  explicit HttpSession(Options options = {});

  // The process's shared client, trusting the system's certificates.
  static std::shared_ptr<HttpSession> shared();

  // Sends the request with `body` (sent for any method when not empty) and
  // returns the answer whatever its status. A transfer that fails, or moves
  // no byte for the request's timeout, is BackupError::transport with the
  // client's description (BackupError::noAnswer when no answer began); one
  // the request's isCancelled ends is BackupError::cancelled().
  HttpResponse perform(const HttpRequest& request, std::span<const uint8_t> body) const;

 private:
  Options options_;
};

}  // namespace tessaly
