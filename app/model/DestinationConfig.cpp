/*
 * Maps destination kinds to their stored text, display name and traits, and converts destinations
 * to and from JSON. One constant table feeds the kind lists and the text lookups, while the traits
 * are decided by direct comparisons. Encoding takes the kind's raw text from that table, and
 * decoding searches the same table to get the kind back, so the two directions cannot drift apart.
 * The list codec hands its elements to the shared JSON list helpers.
 */
#include "app/model/DestinationConfig.h"

#include <array>
#include <utility>

namespace penwold {
namespace DestinationKinds {
namespace {

using Kind = DestinationConfig::Kind;

struct KindInfo {
  Kind kind;
  const char* raw;
  const char* name;
};

// Rows must stand in the enum's declaration order, because info() uses the enum value as the
// index: localVolume is 4 and so must be the fifth row. The raw texts are what stored files hold,
// so changing one makes entries already written with it unreadable.
constexpr std::array<KindInfo, 8> kinds{{
    {Kind::cloudflareR2, "cloudflareR2", "Cloudflare R2"},
    {Kind::awsS3, "awsS3", "AWS S3"},
    {Kind::awsGlacierDeepArchive, "awsGlacierDeepArchive", "AWS S3 Glacier Deep Archive"},
    {Kind::backblazeB2, "backblazeB2", "Backblaze B2"},
    {Kind::localVolume, "localVolume", "External drive or NAS"},
    {Kind::iCloudDrive, "iCloudDrive", "iCloud Drive"},
    {Kind::dropboxFolder, "dropboxFolder", "Dropbox folder"},
    {Kind::googleDriveFolder, "googleDriveFolder", "Google Drive folder"},
}};

// A value past the table's end makes at() throw std::out_of_range instead of reading beyond it.
const KindInfo& info(Kind kind) { return kinds.at(static_cast<size_t>(kind)); }

}  // namespace

const std::vector<Kind>& all() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<Kind> list = [] {
    std::vector<Kind> out;
    for (const KindInfo& k : kinds) out.push_back(k.kind);
    return out;
  }();
  return list;
}

const std::vector<Kind>& offered() {
  static const std::vector<Kind> list = [] {
    std::vector<Kind> out;
    for (const KindInfo& k : kinds)
      if (k.kind != Kind::iCloudDrive) out.push_back(k.kind);
    return out;
  }();
  return list;
}

std::string rawValue(Kind kind) { return info(kind).raw; }

std::optional<Kind> fromRawValue(std::string_view text) {
  // The match is exact and case-sensitive: "awsS3" gives a kind, "AWS S3" gives nullopt.
  for (const KindInfo& k : kinds)
    if (text == k.raw) return k.kind;
  return std::nullopt;
}

std::string displayName(Kind kind) { return info(kind).name; }

bool isCloud(Kind kind) {
  return kind == Kind::cloudflareR2 || kind == Kind::awsS3 || kind == Kind::awsGlacierDeepArchive ||
         kind == Kind::backblazeB2;
}

bool usesRegion(Kind kind) {
  return kind == Kind::awsS3 || kind == Kind::awsGlacierDeepArchive || kind == Kind::backblazeB2;
}

tessaly::ArchiveLocations::Protection protection(Kind kind) {
  using P = tessaly::ArchiveLocations::Protection;
  if (isCloud(kind)) return P::independent;
  // Whatever is neither cloud nor localVolume counts as a synced copy, so a newly added folder
  // kind lands there unless it gets its own case.
  return kind == Kind::localVolume ? P::sameMachine : P::syncedCopy;
}

}  // namespace DestinationKinds
}  // namespace penwold

namespace tessaly {

Json JsonCodec<penwold::DestinationConfig>::encode(const penwold::DestinationConfig& c, DateForm form) {
  Json j = Json::object();
  j["id"] = c.id;
  j["kind"] = penwold::DestinationKinds::rawValue(c.kind);
  JsonWrite::optional(j, "bucket", c.bucket);
  // Written whenever it is set, without asking usesRegion().
  JsonWrite::optional(j, "region", c.region);
  JsonWrite::optional(j, "localRoot", c.localRoot);
  j["enabled"] = c.enabled;
  JsonWrite::optionalDate(j, "lastVerifiedAt", c.lastVerifiedAt, form);
  JsonWrite::optionalDate(j, "lastTestedAt", c.lastTestedAt, form);
  return j;
}

penwold::DestinationConfig JsonCodec<penwold::DestinationConfig>::decode(const Json& value, DateForm form) {
  const Json& j = JsonRead::object(value, "destination");
  penwold::DestinationConfig c;
  c.id = JsonRead::string(j, "id");
  const std::string kind = JsonRead::string(j, "kind");
  const auto parsed = penwold::DestinationKinds::fromRawValue(kind);
  // Thrown before the kind is assigned, so an unknown text never passes as the default
  // cloudflareR2.
  if (!parsed) throw JsonDecodeError("\"kind\": unknown destination kind \"" + kind + "\"");
  c.kind = *parsed;
  c.bucket = JsonRead::optionalString(j, "bucket");
  c.region = JsonRead::optionalString(j, "region");
  c.localRoot = JsonRead::optionalString(j, "localRoot");
  c.enabled = JsonRead::boolean(j, "enabled");
  c.lastVerifiedAt = JsonRead::optionalDate(j, "lastVerifiedAt", form);
  c.lastTestedAt = JsonRead::optionalDate(j, "lastTestedAt", form);
  return c;
}

Json JsonCodec<std::vector<penwold::DestinationConfig>>::encode(const std::vector<penwold::DestinationConfig>& list,
                                                                 DateForm form) {
  return toJsonList(list, form);
}

std::vector<penwold::DestinationConfig> JsonCodec<std::vector<penwold::DestinationConfig>>::decode(const Json& j,
                                                                                                   DateForm form) {
  return fromJsonList<penwold::DestinationConfig>(j, form);
}

}  // namespace tessaly
