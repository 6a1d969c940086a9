#include "proof/SealAnchorClient.h"

#include <cmath>
#include <exception>
#include <span>
#include <utility>

#include "backup/BackupError.h"
#include "backup/HttpRequest.h"
#include "backup/HttpSession.h"
#include "backup/S3Names.h"
#include "common/Json.h"
#include "common/JsonWriter.h"
#include "common/UnicodeText.h"
#include "proof/ProductSite.h"
#include "proof/SealError.h"
#include "proof/SealVerifier.h"

namespace tessaly {
namespace {

constexpr const char* kMissingMembers = "the reply is missing id, receivedAt or receipt";
// A server's reason is shown in one line of the tool's output and kept in the
// queue file: longer ones are cut.
constexpr size_t kMaxReasonBytes = 300;

std::optional<Json> parseObject(std::string_view body) {
  try {
    Json value = Json::parse(body.begin(), body.end());
    if (value.is_object()) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<std::string> textMember(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool hasControlCharacters(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

// One line, at most kMaxReasonBytes, cut between UTF-8 sequences.
std::string printableReason(std::string_view reason) {
  std::string out = UnicodeText::commentSafe(reason);
  if (out.size() > kMaxReasonBytes) {
    size_t cut = kMaxReasonBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "…";
  }
  return out;
}

}  // namespace

std::string SealAnchorClient::productionBaseURL() { return ProductSite::baseURL(); }

SealAnchorClient::SealAnchorClient(std::string baseURL, std::shared_ptr<const HttpSession> session,
                                   std::optional<Ed25519PublicKey> publicKey, Clock now, double timeoutSeconds)
    : baseURL_(std::move(baseURL)),
      session_(session ? std::move(session) : std::make_shared<HttpSession>()),
      publicKey_(std::move(publicKey)),
      now_(now ? std::move(now) : Clock(TimePoint::now)),
      timeoutSeconds_(timeoutSeconds > 0 ? timeoutSeconds : timeout) {}

std::string SealAnchorClient::endpoint(std::string_view base) {
  std::string out(base);
  if (out.empty() || out.back() != '/') out += '/';
  return out + "api/seal";
}

std::string SealAnchorClient::requestBody(const std::string& exportSha256,
                                          const std::optional<std::string>& manifestHead) {
  std::string out = "{\"v\":1,\"exportSha256\":\"" + JsonWriter::canonicalEscape(exportSha256) + "\",\"manifestHead\":";
  out += manifestHead ? "\"" + JsonWriter::canonicalEscape(*manifestHead) + "\"" : std::string("null");
  out += "}";
  return out;
}

SealAnchor SealAnchorClient::interpretReply(int status, std::string_view body) {
  const std::optional<Json> object = parseObject(body);
  if (status != 200) {
    std::optional<std::string> reason = object ? textMember(*object, "reason") : std::nullopt;
    throw SealError::server(status, reason ? printableReason(*reason) : std::string("no reason given"));
  }
  if (!object) throw SealError::badReceipt(kMissingMembers);
  std::optional<std::string> id = textMember(*object, "id");
  std::optional<std::string> receivedAt = textMember(*object, "receivedAt");
  std::optional<std::string> receipt = textMember(*object, "receipt");
  if (!id || !receivedAt || !receipt) throw SealError::badReceipt(kMissingMembers);
  // Both are printed as they stand by the tool and the app.
  if (hasControlCharacters(*id) || hasControlCharacters(*receivedAt))
    throw SealError::badReceipt("the reply's id or receivedAt holds control characters");

  SealAnchor anchor;
  anchor.id = std::move(*id);
  anchor.receivedAt = std::move(*receivedAt);
  anchor.receipt = std::move(*receipt);
  anchor.tsaToken = textMember(*object, "tsaToken");
  if (anchor.tsaToken && !SealVerifier::decodeStandardBase64(*anchor.tsaToken)) anchor.tsaToken.reset();
  anchor.tsaUrl = textMember(*object, "tsaUrl");
  anchor.verifiedLocally = false;
  return anchor;
}

bool SealAnchorClient::checksReceipts() const {
  if (publicKey_) return true;
  try {
    SealVerifier::embeddedPublicKey();
    return true;
  } catch (const SealError&) {
    return false;
  }
}

SealAnchor SealAnchorClient::anchor(const std::string& exportSha256,
                                    const std::optional<std::string>& manifestHead) const {
  if (baseURL_.empty()) throw SealError::transport("this build names no seal server");
  if (const std::optional<std::string> problem = S3Names::endpointProblem(baseURL_))
    throw SealError::transport("the seal server's address is unusable: " + *problem);

  HttpRequest request;
  request.url = endpoint(baseURL_);
  request.method = "POST";
  request.setHeader("Content-Type", "application/json");
  request.setHeader("Accept", "application/json");
  request.timeoutSeconds = std::max(1L, static_cast<long>(std::ceil(timeoutSeconds_)));
  request.totalTimeoutMilliseconds = std::max(1L, static_cast<long>(std::llround(timeoutSeconds_ * 1000)));
  request.maxResponseBytes = maxReplyBytes;
  const std::string body = requestBody(exportSha256, manifestHead);

  HttpResponse response;
  try {
    response = session_->perform(
        request, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  } catch (const SealError&) {
    throw;
  } catch (const BackupError& e) {
    if (e.kind() == BackupError::Kind::transport && e.text() == "non-HTTP response")
      throw SealError::transport("not an HTTP response");
    throw SealError::transport(e.kind() == BackupError::Kind::transport ? e.text() : std::string(e.what()));
  } catch (const std::exception& e) {
    throw SealError::transport(e.what());
  }

  SealAnchor result = interpretReply(
      response.statusCode,
      std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
  SealVerifier::verifyReceipt(result, exportSha256, manifestHead, publicKey_);
  result.verifiedLocally = true;
  return result;
}

SealFile SealAnchorClient::anchorSeal(const std::string& sealPath) const {
  SealFile seal = SealFile::read(sealPath);
  seal.anchor = anchor(seal.exportSha256, seal.manifestHead);
  seal.write(sealPath);
  return seal;
}

}  // namespace tessaly
