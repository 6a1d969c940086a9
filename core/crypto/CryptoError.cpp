/*
 * Turns an error queued by OpenSSL into an exception, then empties the queue so that later
 * failures do not report leftover entries.
 */
#include "crypto/CryptoError.h"

#include <openssl/err.h>

namespace tessaly {

CryptoError CryptoError::fromOpenSsl(const std::string& operation) {
  const unsigned long code = ERR_get_error();
  std::string detail = "unknown error";
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    detail = buf;
  }
  ERR_clear_error();
  return CryptoError(operation + ": " + detail);
}

}  // namespace tessaly
