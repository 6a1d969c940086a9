#pragma once

#include <string>

#include "support/TempDir.h"

namespace tessaly::test {

// A throw-away RFC 3161 time-stamp authority made with the openssl command at
// test time: a root certificate and a TSA certificate it signed, in a folder
// of their own. Answers are real time-stamp responses that `openssl ts
// -verify ... -CAfile <root>` accepts.
class TestTimeStampAuthority {
 public:
  TestTimeStampAuthority();

  // The root certificate (PEM) to verify answers against.
  std::string rootCertificatePath() const { return dir_.file("root.pem"); }

  // A time-stamp response (DER) for a SHA-256 digest given in hex, as
  // standard base64 on one line.
  std::string responseBase64(const std::string& sha256Hex) const;

 private:
  TempDir dir_;
};

}  // namespace tessaly::test
