#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

// One outgoing HTTP request as the S3 layer builds, signs and sends it. The
// URL is absolute and already percent-encoded: it goes on the wire as it
// stands, so the path the server sees is the path that was signed.
struct HttpRequest {
  std::string url;
  // Empty means GET.
  std::string method;
  // In the order set; names keep the case they were given.
  std::vector<std::pair<std::string, std::string>> headers;
  // Seconds without any bytes moving before the transfer is given up.
  long timeoutSeconds = 60;
  // A limit on the whole exchange in milliseconds; 0 means none. For small
  // exchanges with a fixed deadline, where a trickle of bytes must not keep
  // the request alive past it.
  long totalTimeoutMilliseconds = 0;
  // The most body bytes the answer may carry; 0 means no limit. A longer
  // answer ends the transfer as a transport failure, so an untrusted server
  // cannot make the client hold an unbounded reply in memory.
  size_t maxResponseBytes = 0;
  // Asked while the exchange runs (about once a second at least); yes ends
  // it as BackupError::cancelled(). Empty: never.
  std::function<bool()> isCancelled;
  // With it, a cancellation lets an exchange that still moves bytes go on
  // and ends it once none has moved for idleAfterCancelMilliseconds: a part
  // nearly stored is not wasted, and a store that has stopped answering
  // still cannot hold the stop. Once the whole body is handed to the
  // socket, the store is silent only after the time what was still on its
  // way takes at the rate the body went out, plus answerAllowanceMilliseconds
  // for its answer, and at most answerGraceCapMilliseconds.
  bool finishWhileMoving = false;
  static constexpr long idleAfterCancelMilliseconds = 1000;
  static constexpr long answerAllowanceMilliseconds = 2000;
  static constexpr long answerGraceCapMilliseconds = 30000;

  // Replaces every field of that name (ASCII case ignored) with one field.
  void setHeader(const std::string& name, const std::string& value);
  // The last field of that name (ASCII case ignored), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// An absolute URL taken apart, without decoding anything.
struct UrlParts {
  std::string scheme;  // lower-cased
  std::string host;    // as written; an IPv6 address keeps its brackets
  std::optional<int> port;
  std::string path;   // from the first "/" up to "?" or "#", possibly empty
  std::string query;  // after "?" up to "#", without the "?"

  // Nothing when the text has no "scheme://" or no host.
  static std::optional<UrlParts> parse(std::string_view url);

  // The host, with ":" and the port when a port other than the scheme's
  // default (443 for https, 80 for http) is written.
  std::string hostAndPort() const;
};

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace tessaly
