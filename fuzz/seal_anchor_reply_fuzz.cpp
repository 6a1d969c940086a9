// The seal server's answer is outside input: the first byte picks the HTTP
// status (200 for even bytes, so most inputs reach the receipt checks), the
// rest is the body. Either the answer is refused with SealError, or it gives
// an anchor whose printed members are plain lines and which, put into a seal
// file, comes back from that file unchanged.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "proof/SealAnchorClient.h"
#include "proof/SealError.h"
#include "proof/SealFile.h"
#include "proof/SealVerifier.h"

namespace {

bool isPlainLine(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  if (size == 0) return 0;
  const int status = data[0] % 2 == 0 ? 200 : 100 + data[0];
  const std::string_view body = fuzz::text(data + 1, size - 1);
  SealAnchor anchor;
  try {
    anchor = SealAnchorClient::interpretReply(status, body);
  } catch (const SealError& e) {
    fuzz::require(status != 200 || e.kind() == SealError::Kind::badReceipt, "a 200 answer fails as a bad receipt");
    fuzz::require(status == 200 || e.kind() == SealError::Kind::server, "other statuses fail as server errors");
    fuzz::require(isPlainLine(e.what()), "the error is one printable line");
    return 0;
  }
  fuzz::require(status == 200, "only status 200 gives an anchor");
  fuzz::require(!anchor.verifiedLocally, "an answer is not verified by reading it");
  fuzz::require(isPlainLine(anchor.id) && isPlainLine(anchor.receivedAt), "id and receivedAt are plain lines");
  fuzz::require(!anchor.tsaToken || SealVerifier::decodeStandardBase64(*anchor.tsaToken).has_value(),
                "a kept token is standard base64");

  SealFile seal;
  seal.file = "chat.json";
  seal.exportSha256 = std::string(64, '0');
  seal.sealedAt = "2026-01-01T00:00:00Z";
  seal.appVersion = "fuzz";
  seal.anchor = anchor;
  fuzz::require(SealFile::decode(seal.canonicalJSON()) == seal, "the anchored seal file reads back unchanged");
  return 0;
}
