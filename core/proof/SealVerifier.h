#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "proof/Ed25519PublicKey.h"
#include "proof/SealAnchor.h"
#include "proof/SealFile.h"
#include "proof/SealVerdict.h"

namespace tessaly {

// Checks an export against its seal, and the seal's anchor receipt against
// the seal server's Ed25519 key. It binds the export's bytes to the seal and
// the seal's hash and manifest head to the server's signature; it does not
// look at the current manifest or verify the time-stamp token.
namespace SealVerifier {

struct Result {
  SealFile seal;
  SealVerdict verdict;
  std::string actualSha256;

  friend bool operator==(const Result&, const Result&) = default;
};

// The seal server's key, a build setting (44 characters of standard base64).
std::string_view embeddedPublicKeyBase64();

// Throws SealError badReceipt "this build has no seal-server key, so no
// anchor can be checked" when the build names none, and "the embedded seal
// public key is malformed" when the setting does not decode to 32 bytes.
Ed25519PublicKey embeddedPublicKey();

// Returns when the receipt is a valid signature over the canonical receipt
// string; throws SealError badReceipt otherwise. Without a key, the embedded
// one is used.
void verifyReceipt(const SealAnchor& anchor, const std::string& exportSha256,
                   const std::optional<std::string>& manifestHead, const std::optional<Ed25519PublicKey>& publicKey);

// Reads the seal (at `sealPath`, else beside the export) and re-hashes the
// export on disk. Throws the seal-reading failures, and SealError badSeal
// when the export cannot be read.
Result verify(const std::string& exportPath, const std::optional<std::string>& sealPath,
              const std::optional<Ed25519PublicKey>& publicKey);

// Writes the anchor's time-stamp token, when it has one that decodes as
// standard base64, to the export path with ".tsr" appended, and returns that
// path with a shell command line for checking it with openssl. Both paths are
// single-quoted in the hint, so pasting it runs nothing a file name holds.
std::optional<std::pair<std::string, std::string>> writeTSAToken(const SealAnchor& anchor,
                                                                   const std::string& exportPath);

// Standard base64 with "=" fill to a multiple of four characters; none for
// anything else.
std::optional<std::string> decodeStandardBase64(std::string_view text);

// The text in single quotes for a POSIX shell: inert whatever it holds.
std::string shellQuoted(std::string_view text);

}  // namespace SealVerifier
}  // namespace tessaly
