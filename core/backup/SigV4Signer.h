#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "backup/HttpRequest.h"
#include "common/TimePoint.h"

namespace tessaly {

// AWS Signature Version 4 in the header form, as S3-compatible stores take
// it: signs only "host", "content-type" and "x-amz-*" fields, always hashes
// the whole payload, encodes the path once from its decoded form (no path
// normalisation) and trims header values without collapsing inner spaces.
// A value with no clock of its own; safe to share between threads.
class SigV4Signer {
 public:
  SigV4Signer(std::string accessKeyID, std::string secretAccessKey, std::string region, std::string service);

  const std::string& accessKeyID() const { return accessKeyID_; }
  const std::string& region() const { return region_; }
  const std::string& service() const { return service_; }

  // Sets "Host" (with ":port" for a port other than the scheme's default,
  // which is what goes on the wire), "x-amz-date", "x-amz-content-sha256"
  // and "Authorization". The payload is the exact body that will be sent.
  // Throws BackupError::transport "cannot sign a request with no host".
  void sign(HttpRequest& request, std::span<const uint8_t> payload, TimePoint date) const;

  // Building blocks, each as the scheme defines it.
  static std::string requestTime(TimePoint date);  // yyyyMMdd'T'HHmmss'Z'
  static std::string dateStamp(TimePoint date);    // yyyyMMdd
  // Every byte outside A-Z a-z 0-9 - _ . ~ as %XX (upper-case hex).
  static std::string encode(std::string_view bytes);
  static std::string percentDecode(std::string_view text);
  // From a URL's path as written (percent escapes are resolved first).
  static std::string canonicalURI(std::string_view path);
  // From a URL's query as written, without "?".
  static std::string canonicalQuery(std::string_view query);
  // The hex signature of a string to sign under this signer's secret for
  // that date stamp, region and service.
  std::string signature(std::string_view stringToSign, std::string_view dateStamp) const;

 private:
  std::string accessKeyID_;
  std::string secretAccessKey_;
  std::string region_;
  std::string service_;
};

}  // namespace tessaly
