#include "proof/SealVerifier.h"

#include <openssl/evp.h>

#include <exception>

#include "BuildConfig.h"
#include "platform/FileSystem.h"
#include "common/UnicodeText.h"
#include "crypto/Base64URL.h"
#include "proof/ConversationExporter.h"
#include "proof/SealError.h"

namespace tessaly::SealVerifier {
namespace {

bool isStandardAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string_view embeddedPublicKeyBase64() { return BuildConfig::sealServerPublicKeyBase64; }

Ed25519PublicKey embeddedPublicKey() {
  if (embeddedPublicKeyBase64().empty())
    throw SealError::badReceipt("this build has no seal-server key, so no anchor can be checked");
  const std::optional<std::string> raw = decodeStandardBase64(embeddedPublicKeyBase64());
  if (!raw || raw->size() != Ed25519PublicKey::keyBytes)
    throw SealError::badReceipt("the embedded seal public key is malformed");
  return Ed25519PublicKey(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw->data()), raw->size()));
}

void verifyReceipt(const SealAnchor& anchor, const std::string& exportSha256,
                   const std::optional<std::string>& manifestHead, const std::optional<Ed25519PublicKey>& publicKey) {
  const Ed25519PublicKey key = publicKey ? *publicKey : embeddedPublicKey();
  const std::optional<std::vector<uint8_t>> signature = Base64URL::decode(anchor.receipt);
  if (!signature || signature->size() != Ed25519PublicKey::signatureBytes)
    throw SealError::badReceipt("the receipt is not a 64-byte base64url signature");
  const std::string message = SealAnchor::canonicalString(exportSha256, manifestHead, anchor.receivedAt, anchor.id);
  if (!key.verify(*signature, message)) throw SealError::badReceipt("the signature does not match");
}

Result verify(const std::string& exportPath, const std::optional<std::string>& sealPath,
              const std::optional<Ed25519PublicKey>& publicKey) {
  const SealFile seal = SealFile::read(sealPath ? *sealPath : SealFile::path(exportPath));
  const std::optional<std::string> actual = ConversationExporter::sha256HexOfFile(exportPath);
  if (!actual) throw SealError::badSeal("the export file " + exportPath + " could not be read");

  if (*actual != seal.exportSha256) return Result{seal, SealVerdict::mismatch(seal.exportSha256, *actual), *actual};
  if (!seal.anchor) return Result{seal, SealVerdict::sealed(), *actual};
  try {
    verifyReceipt(*seal.anchor, seal.exportSha256, seal.manifestHead, publicKey);
  } catch (const std::exception& e) {
    return Result{seal, SealVerdict::sealed(std::string(e.what())), *actual};
  }
  return Result{seal, SealVerdict::anchored(seal.anchor->receivedAt, seal.anchor->id), *actual};
}

std::optional<std::pair<std::string, std::string>> writeTSAToken(const SealAnchor& anchor,
                                                                   const std::string& exportPath) {
  if (!anchor.tsaToken) return std::nullopt;
  const std::optional<std::string> token = decodeStandardBase64(*anchor.tsaToken);
  if (!token) return std::nullopt;
  const std::string tsrPath = exportPath + ".tsr";
  FileSystem::writeAtomically(tsrPath, *token);
  std::string hint = "openssl ts -verify -data " + shellQuoted(exportPath) + " -in " + shellQuoted(tsrPath) +
                     " -CAfile <ca>";
  // A line break in the address would end the shell comment.
  if (anchor.tsaUrl) hint += "   # TSA: " + UnicodeText::commentSafe(*anchor.tsaUrl) + "; <ca> is that TSA's root certificate";
  return std::make_pair(tsrPath, hint);
}

std::optional<std::string> decodeStandardBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t fill = 0;
  while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
  for (size_t i = 0; i < text.size() - fill; ++i) {
    if (!isStandardAlphabet(text[i])) return std::nullopt;
  }
  if (text.empty()) return std::string();
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<size_t>(n) < fill) return std::nullopt;
  out.resize(static_cast<size_t>(n) - fill);
  return out;
}

std::string shellQuoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

}  // namespace tessaly::SealVerifier
