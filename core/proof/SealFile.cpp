#include "proof/SealFile.h"

#include <exception>

#include "platform/FileSystem.h"
#include "common/Json.h"
#include "common/JsonWriter.h"
#include "common/UnicodeText.h"
#include "proof/SealError.h"

namespace tessaly {
namespace {

void appendString(std::string& out, std::string_view text) {
  // Raw bytes that are not UTF-8 would make a seal that no JSON reader, this
  // one included, can read back.
  if (!UnicodeText::isValidUtf8(text)) throw JsonEncodeError(JsonWriter::invalidTextDescription(std::string(text)));
  out += '"';
  out += JsonWriter::canonicalEscape(text);
  out += '"';
}

void appendOptional(std::string& out, const std::optional<std::string>& text) {
  if (text)
    appendString(out, *text);
  else
    out += "null";
}

// The member's text, when it is one.
std::optional<std::string> textMember(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The member's whole number, when it is an integer within 64 bits.
std::optional<int64_t> integerMember(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

}  // namespace

std::string SealFile::path(std::string_view exportPath) {
  std::string out(exportPath);
  out += suffix;
  return out;
}

std::string SealFile::canonicalJSON() const {
  std::string out = "{\"v\":1,\"file\":";
  appendString(out, file);
  out += ",\"exportSha256\":";
  appendString(out, exportSha256);
  out += ",\"format\":";
  appendString(out, ExportFormats::rawValue(format));
  out += ",\"messageCount\":";
  out += std::to_string(messageCount);
  out += ",\"range\":{\"from\":";
  appendOptional(out, rangeFrom);
  out += ",\"to\":";
  appendOptional(out, rangeTo);
  out += "},\"manifestHead\":";
  appendOptional(out, manifestHead);
  out += ",\"sealedAt\":";
  appendString(out, sealedAt);
  out += ",\"sealedAtIsLocalClock\":true,\"appVersion\":";
  appendString(out, appVersion);
  out += ",\"anchor\":";
  if (anchor) {
    out += "{\"id\":";
    appendString(out, anchor->id);
    out += ",\"receivedAt\":";
    appendString(out, anchor->receivedAt);
    out += ",\"receipt\":";
    appendString(out, anchor->receipt);
    out += ",\"tsaToken\":";
    appendOptional(out, anchor->tsaToken);
    out += ",\"tsaUrl\":";
    appendOptional(out, anchor->tsaUrl);
    out += ",\"verifiedLocally\":";
    out += anchor->verifiedLocally ? "true" : "false";
    out += '}';
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

void SealFile::write(const std::string& to) const { FileSystem::writeAtomically(to, canonicalJSON()); }

SealFile SealFile::read(const std::string& path) {
  std::string bytes;
  try {
    if (!FileSystem::exists(path)) throw SealError::noSeal(path);
    bytes = FileSystem::readFile(path);
  } catch (const SealError&) {
    throw;
  } catch (const std::exception&) {
    throw SealError::noSeal(path);
  }
  return decode(bytes);
}

SealFile SealFile::decode(std::string_view bytes) {
  Json j;
  try {
    j = Json::parse(bytes);
  } catch (const std::exception&) {
    throw SealError::badSeal("not a JSON object");
  }
  if (!j.is_object()) throw SealError::badSeal("not a JSON object");

  const std::optional<int64_t> v = integerMember(j, "v");
  if (!v || *v != version) throw SealError::badSeal("unsupported version");

  SealFile seal;
  const std::optional<std::string> file = textMember(j, "file");
  const std::optional<std::string> sha = textMember(j, "exportSha256");
  const std::optional<std::string> formatText = textMember(j, "format");
  const std::optional<ExportFormat> format =
      formatText ? ExportFormats::fromRawValue(*formatText) : std::optional<ExportFormat>();
  const std::optional<int64_t> count = integerMember(j, "messageCount");
  const std::optional<std::string> sealedAt = textMember(j, "sealedAt");
  const std::optional<std::string> appVersion = textMember(j, "appVersion");
  if (!file || !sha || !format || !count || !sealedAt || !appVersion)
    throw SealError::badSeal("missing required fields");
  seal.file = *file;
  seal.exportSha256 = *sha;
  seal.format = *format;
  seal.messageCount = *count;
  seal.sealedAt = *sealedAt;
  seal.appVersion = *appVersion;

  if (const auto range = j.find("range"); range != j.end() && range->is_object()) {
    seal.rangeFrom = textMember(*range, "from");
    seal.rangeTo = textMember(*range, "to");
  }

  if (const auto anchor = j.find("anchor"); anchor != j.end() && anchor->is_object()) {
    const std::optional<std::string> id = textMember(*anchor, "id");
    const std::optional<std::string> receivedAt = textMember(*anchor, "receivedAt");
    const std::optional<std::string> receipt = textMember(*anchor, "receipt");
    if (!id || !receivedAt || !receipt) throw SealError::badSeal("anchor is missing fields");
    SealAnchor a;
    a.id = *id;
    a.receivedAt = *receivedAt;
    a.receipt = *receipt;
    a.tsaToken = textMember(*anchor, "tsaToken");
    a.tsaUrl = textMember(*anchor, "tsaUrl");
    const auto verified = anchor->find("verifiedLocally");
    a.verifiedLocally = verified != anchor->end() && verified->is_boolean() && verified->get<bool>();
    seal.anchor = std::move(a);
  }

  seal.manifestHead = textMember(j, "manifestHead");
  return seal;
}

}  // namespace tessaly
