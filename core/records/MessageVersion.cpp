/*
 * Builds message versions and the SHA-256 digests that identify them. Both factories send their
 * parts through digestOf to framed, which hashes the kind's name, a newline and then each part
 * behind its length. Because the name is hashed too, the same bytes under two kinds get different
 * digests.
 */
#include "records/MessageVersion.h"

#include <array>

#include "common/Digest.h"

namespace tessaly {
namespace {

// Indexed by the enum's value, so the order must be that of Kind. The names also go into the
// digests: renaming one changes the digest of every version of that kind.
constexpr std::array<std::string_view, 6> kNames{"content", "body", "subject", "text", "details", "chats"};
static_assert(kNames.size() == MessageVersion::kindCount);

// The parts are hashed where they lie: a link preview runs to kilobytes.
std::string framed(MessageVersion::Kind kind, std::initializer_list<std::string_view> parts) {
  Digest::Hasher hasher(Digest::Algorithm::sha256);
  hasher.update(MessageVersion::name(kind));
  hasher.update("\n");
  for (const std::string_view part : parts) {
    // The parts "ab" and "c" go in as "2:ab1:c", but "a" and "bc" as "1:a2:bc". An empty part
    // still adds "0:".
    hasher.update(std::to_string(part.size()) + ":");
    hasher.update(part);
  }
  return hasher.finishHex();
}

// An empty part is stored as absent, while the digest counts it as a part of length 0.
std::optional<std::string> kept(std::string_view part) {
  return part.empty() ? std::nullopt : std::optional<std::string>(part);
}

}  // namespace

std::string_view MessageVersion::name(Kind kind) { return kNames[static_cast<size_t>(kind)]; }

std::optional<MessageVersion::Kind> MessageVersion::kindNamed(std::string_view name) {
  for (size_t at = 0; at < kNames.size(); ++at)
    if (kNames[at] == name) return static_cast<Kind>(at);
  return std::nullopt;
}

std::string MessageVersion::digestOf(Kind kind, std::string_view payloadData, std::string_view summaryInfo,
                                     std::string_view deletedParts) {
  return framed(kind, {payloadData, summaryInfo, deletedParts});
}

std::string MessageVersion::digestOf(Kind kind, std::string_view bytes) { return framed(kind, {bytes}); }

MessageVersion MessageVersion::ofContent(std::string_view payloadData, std::string_view summaryInfo,
                                         std::string_view deletedParts) {
  MessageVersion v;
  v.kind = Kind::content;
  v.digest = digestOf(Kind::content, payloadData, summaryInfo, deletedParts);
  v.payloadData = kept(payloadData);
  v.summaryInfo = kept(summaryInfo);
  v.deletedParts = kept(deletedParts);
  return v;
}

MessageVersion MessageVersion::ofBytes(Kind kind, std::string_view bytes) {
  MessageVersion v;
  v.kind = kind;
  v.digest = digestOf(kind, bytes);
  v.bytes = std::string(bytes);
  return v;
}

std::string MessageVersion::detailsOf(std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  for (const auto& [name, value] : values) {
    // With ("a", "") and ("b", "xy") the result is "b:2:xy"; the empty value leaves no trace.
    if (value.empty()) continue;
    out.append(name);
    out += ':' + std::to_string(value.size()) + ':';
    out.append(value);
  }
  return out;
}

}  // namespace tessaly
