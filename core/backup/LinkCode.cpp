/*
 * Packs a backup destination's settings, storage credentials and recovery phrase into one
 * pasteable line, and unpacks such a line again. Encoding goes from payload to JSON to base64,
 * then adds the prefix and a check text. Decoding undoes those steps in the opposite order and
 * throws at the first one that fails. Both directions share the JSON codec at the end, so its two
 * halves must agree on every field name. Both also turn process dumps off before they handle any
 * secret.
 */
#include "backup/LinkCode.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

#include "platform/ProcessDumps.h"
#include "common/PlatformWords.h"

namespace tessaly::LinkCode {
namespace {

// Wipes a text that held a secret before its memory is given back.
struct WipedText {
  std::string text;
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
  // be freed.
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

// Works by code point, not by byte, so a no-break space (the two bytes C2 A0) is dropped whole.
std::string withoutWhiteSpace(std::string_view text) {
  std::string out;
  // The result is never longer than the input, so the string does not grow and leave pieces of a
  // secret in freed buffers.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    // Moves i past the whole sequence and makes c negative when it is ill-formed, hence the test
    // of c before the property lookup.
    U8_NEXT(bytes, i, length, c);
    // Bytes that are not UTF-8 are kept: they fail the checks that follow.
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) continue;
    out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

std::string base64(std::string_view bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes
  // but does not count: 5 bytes need 4 * 2 + 1 = 9, cut to 8 below.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool isBase64Alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard base64 with its "=" fill, and only the one encoding of each byte
// string (the unused low bits zero); anything else is nothing.
std::optional<std::string> strictBase64Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // At most two "=" count as fill; a third is left for the alphabet test, which refuses it.
  size_t fill = 0;
  while (fill < 2 && text[text.size() - 1 - fill] == '=') ++fill;
  for (size_t i = 0; i < text.size() - fill; ++i) {
    if (!isBase64Alphabet(text[i])) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // EVP_DecodeBlock counts the fill as zero bytes: "QQ==" gives 3, and taking off the fill of 2
  // leaves the single byte "A".
  if (n < 0 || static_cast<size_t>(n) < fill) return std::nullopt;
  out.resize(static_cast<size_t>(n) - fill);
  // "QR==" decodes to the same "A", but encoding that gives "QQ==", so the altered text is
  // refused.
  if (base64(out) != text) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

}  // namespace

// The bucket shows only as set or not, while the destination kind and owner hint are printed as
// they are, so neither may ever carry a secret.
std::string Payload::description() const {
  return "LinkCode.Payload(version: " + std::to_string(version) + ", destination: " + destinationKind +
         ", bucket: " + (bucket ? "<set>" : "nil") +
         ", credentials: <REDACTED>, key: <REDACTED>, owner: " + ownerHint.value_or("nil") + ")";
}

LinkError LinkError::unsupportedVersion(int64_t found) {
  return {Kind::unsupportedVersion, "That link code was made by a newer version of Penwold (format " +
                                        std::to_string(found) +
                                        PlatformWords::text("). Update this Mac, then try again.")};
}

LinkError LinkError::malformed(const std::string& reason) {
  return {Kind::malformed, "That link code could not be read: " + reason};
}

LinkError LinkError::notALinkCode() {
  return {Kind::notALinkCode,
          "That does not look like a link code. A link code starts with QVORP1- and is one long line."};
}

LinkError LinkError::truncatedOrCorrupt() {
  return {Kind::truncatedOrCorrupt,
          "That link code is incomplete or was altered in transit. Chat apps sometimes cut long codes in half. Ask "
          "for it again and paste the whole thing."};
}

std::string checkText(std::string_view base64Text) {
  uint32_t hash = 2166136261u;
  for (char c : base64Text) {
    // The cast keeps a byte above 127 from being sign-extended; decode runs this before it has
    // tested the alphabet, so such bytes can arrive.
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // Runs at least once, so a hash of 0 gives "0" and the check text is never empty, which decode
  // relies on. Digits come out lowest first, hence the insert at the front; the starting hash
  // alone would give "ztntfp".
  do {
    out.insert(out.begin(), digits[hash % 36]);
    hash /= 36;
  } while (hash != 0);
  return out;
}

std::string encode(Payload payload) {
  // A code carries the recovery phrase and the storage secret.
  ProcessDumps::forbid();
  // Whatever version the caller set is replaced; the payload was passed by value, so the caller's
  // own is unchanged.
  payload.version = currentVersion;
  const WipedText json{toJson(payload).dump()};
  const WipedText text{base64(json.text)};
  // Neither standard base64 nor base 36 contains a hyphen, so the last one in a code always marks
  // where the check text begins.
  return std::string(prefix) + text.text + "-" + checkText(text.text);
}

std::string encode(const std::string& destinationKind, const std::optional<std::string>& bucket,
                   const std::optional<std::string>& region, const std::optional<std::string>& endpoint,
                   const std::optional<std::string>& accessKeyID, const std::optional<std::string>& secretKey,
                   const std::string& recoveryPhrase, const std::optional<std::string>& ownerHint) {
  return encode(Payload{currentVersion, destinationKind, bucket, region, endpoint, accessKeyID, secretKey,
                        recoveryPhrase, ownerHint});
}

Payload decode(std::string_view text) {
  ProcessDumps::forbid();
  const WipedText compact{withoutWhiteSpace(text)};
  const std::string_view code = compact.text;
  if (code.substr(0, prefix.size()) != prefix) throw LinkError::notALinkCode();
  const std::string_view rest = code.substr(prefix.size());
  const size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos) throw LinkError::truncatedOrCorrupt();
  const std::string_view body = rest.substr(0, dash);
  const std::string_view check = rest.substr(dash + 1);
  if (body.empty() || check.empty()) throw LinkError::truncatedOrCorrupt();
  // Compared before any decoding, so a damaged code is reported as incomplete or altered, not as
  // bad JSON.
  if (checkText(body) != check) throw LinkError::truncatedOrCorrupt();
  std::optional<std::string> decoded = strictBase64Decode(body);
  if (!decoded) throw LinkError::truncatedOrCorrupt();
  const WipedText json{std::move(*decoded)};

  Json document;
  try {
    document = JsonRead::parse(json.text);
  } catch (const std::exception&) {
    // The parser's own text quotes the bytes it stopped at, which may be
    // part of a secret; the reason names the fault alone.
    throw LinkError::malformed("the data is not valid JSON");
  }
  Payload payload;
  try {
    payload = fromJson<Payload>(document);
  } catch (const std::exception& e) {
    throw LinkError::malformed(e.what());
  }
  // The decoded document holds the secrets as well.
  for (auto& [key, value] : document.items()) {
    // The payload has its own copies of these strings by now; wiping the document any earlier
    // would empty the result.
    if (value.is_string()) OPENSSL_cleanse(value.get_ref<std::string&>().data(), value.get_ref<std::string&>().size());
  }
  // Tested only after the fields were read, so a newer format gets this message only if it still
  // has the fields the codec requires; otherwise it is reported as malformed.
  if (payload.version > currentVersion) throw LinkError::unsupportedVersion(payload.version);
  // The codec insists that this field and the destination kind are present, but lets them be
  // empty.
  if (payload.recoveryPhrase.empty()) throw LinkError::malformed("it carries no encryption key");
  if (payload.destinationKind.empty()) throw LinkError::malformed("it names no backup destination");
  return payload;
}

}  // namespace tessaly::LinkCode

namespace tessaly {

Json JsonCodec<LinkCode::Payload>::encode(const LinkCode::Payload& p, DateForm) {
  Json j = Json::object();
  // These key names are the format itself: renaming one makes codes already handed out unreadable.
  j["version"] = p.version;
  j["destinationKind"] = p.destinationKind;
  JsonWrite::optional(j, "bucket", p.bucket);
  JsonWrite::optional(j, "region", p.region);
  JsonWrite::optional(j, "endpoint", p.endpoint);
  JsonWrite::optional(j, "accessKeyID", p.accessKeyID);
  JsonWrite::optional(j, "secretKey", p.secretKey);
  j["recoveryPhrase"] = p.recoveryPhrase;
  JsonWrite::optional(j, "ownerHint", p.ownerHint);
  return j;
}

LinkCode::Payload JsonCodec<LinkCode::Payload>::decode(const Json& j, DateForm) {
  JsonRead::object(j, "a link code");
  LinkCode::Payload p;
  // The version, destination kind and recovery phrase are read as required, the rest as optional;
  // keys not named here are ignored.
  p.version = JsonRead::int64(j, "version");
  p.destinationKind = JsonRead::string(j, "destinationKind");
  p.bucket = JsonRead::optionalString(j, "bucket");
  p.region = JsonRead::optionalString(j, "region");
  p.endpoint = JsonRead::optionalString(j, "endpoint");
  p.accessKeyID = JsonRead::optionalString(j, "accessKeyID");
  p.secretKey = JsonRead::optionalString(j, "secretKey");
  p.recoveryPhrase = JsonRead::string(j, "recoveryPhrase");
  p.ownerHint = JsonRead::optionalString(j, "ownerHint");
  return p;
}

}  // namespace tessaly
