/*
 * Answers seal requests through a FakeS3Server whose handler calls back into this object. A
 * request first passes a check of method and path, then the modes that reply without reading the
 * body, and last the path that signs a receipt over the hash, head, time and a fresh id. The
 * handler runs on the serving thread, so the mode and the counter are atomic. The token, the
 * authority and the delay are plain members and have to be set before requests arrive.
 */
#include "support/SealServerDouble.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "crypto/Base64URL.h"
#include "proof/SealAnchor.h"

namespace tessaly::test {
namespace {

EVP_PKEY* newKey() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  // EVP_PKEY_CTX_free accepts null, so this one branch also covers a context that was never made.
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
    EVP_PKEY_CTX_free(ctx);
    throw std::runtime_error("Ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(ctx);
  return key;
}

std::vector<uint8_t> sign(EVP_PKEY* key, const std::string& message) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::vector<uint8_t> signature(64);
  size_t length = signature.size();
  // Ed25519 does its own hashing, so the digest type stays null and the message is signed in one
  // call, not in updates. The signature is 64 bytes.
  const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, signature.data(), &length,
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("Ed25519 signing failed");
  signature.resize(length);
  return signature;
}

}  // namespace

// The server is made in the body, after the keys, because its handler signs with them.
SealServerDouble::SealServerDouble(Mode mode) : key_(newKey()), otherKey_(newKey()), mode_(mode) {
  server_ = std::make_unique<FakeS3Server>([this](const FakeS3Server::Request& r) { return answer(r); });
}

SealServerDouble::~SealServerDouble() {
  server_.reset();  // stops the serving thread before the keys go
  EVP_PKEY_free(key_);
  EVP_PKEY_free(otherKey_);
}

void SealServerDouble::setTsaToken(std::string base64) { tsaToken_ = std::move(base64); }

Ed25519PublicKey SealServerDouble::publicKey() const {
  std::vector<uint8_t> raw(32);
  size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key_, raw.data(), &length) != 1) throw std::runtime_error("no public key");
  return Ed25519PublicKey(raw);
}

FakeS3Server::Response SealServerDouble::answer(const FakeS3Server::Request& request) {
  // Read once, so that a setMode during the answer cannot mix two modes in one reply.
  const Mode mode = mode_;
  FakeS3Server::Response response;
  response.headers.emplace_back("Content-Type", "application/json");
  if (request.method != "POST" || request.target != "/api/seal") {
    response.status = 404;
    response.body = R"({"reason":"no such endpoint"})";
    return response;
  }
  switch (mode) {
    case Mode::unavailable:
      response.status = 503;
      response.body = R"({"reason":"maintenance"})";
      return response;
    case Mode::unavailableEmpty:
      response.status = 503;
      return response;
    case Mode::notJson:
      response.body = "<html>gateway</html>";
      return response;
    case Mode::oversized:
      // The body is 1,048,589 bytes: 1,048,576 of filler and 13 of JSON around it.
      response.body = "{\"reason\":\"" + std::string(1024 * 1024, 'x') + "\"}";
      return response;
    case Mode::delayed:
      // The sleep holds up the handler itself; afterwards the request gets the same signed reply
      // as in mode ok.
      std::this_thread::sleep_for(std::chrono::duration<double>(delaySeconds));
      break;
    default:
      break;
  }

  // With exceptions off, a bad body parses to a discarded value, which is no object. The hash then
  // stays empty and the receipt is signed over that.
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  std::string sha;
  std::optional<std::string> head;
  if (body.is_object() && body.contains("exportSha256") && body["exportSha256"].is_string())
    sha = body["exportSha256"].get<std::string>();
  if (body.is_object() && body.contains("manifestHead") && body["manifestHead"].is_string())
    head = body["manifestHead"].get<std::string>();

  // Counts from anchor-1, and only requests that get as far as signing use up a number.
  const std::string id = "anchor-" + std::to_string(++issued_);
  const std::string message = SealAnchor::canonicalString(sha, head, receivedAt, id);
  std::vector<uint8_t> signature = sign(mode == Mode::wrongKey ? otherKey_ : key_, message);
  // Cut after signing, so the receipt is the first 48 bytes of a real signature.
  if (mode == Mode::shortReceipt) signature.resize(48);

  nlohmann::json reply = {{"id", id}, {"receivedAt", receivedAt}};
  if (mode != Mode::noReceipt) reply["receipt"] = Base64URL::encode(signature);
  if (mode == Mode::okWithToken) {
    reply["tsaToken"] = tsa_ ? tsa_->responseBase64(sha) : tsaToken_;
    reply["tsaUrl"] = "http://tsa.invalid/";
  }
  if (mode == Mode::created) response.status = 201;
  response.body = reply.dump();
  return response;
}

}  // namespace tessaly::test
