#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/ArchiveLocations.h"
#include "common/Json.h"
#include "common/TimePoint.h"

namespace penwold {

// One backup destination as destinations.json keeps it. The file holds no
// secret: a cloud destination's keys live in the secret store under the
// account "destination." + id.
struct DestinationConfig {
  // Stored by its raw text; the order is the order the screens offer.
  enum class Kind {
    cloudflareR2,
    awsS3,
    awsGlacierDeepArchive,
    backblazeB2,
    localVolume,
    iCloudDrive,
    dropboxFolder,
    googleDriveFolder
  };

  std::string id;
  Kind kind = Kind::cloudflareR2;
  std::optional<std::string> bucket;
  std::optional<std::string> region;
  std::optional<std::string> localRoot;
  bool enabled = true;
  // When a completed backup there was last verified: only that makes the
  // destination hold a current copy.
  std::optional<tessaly::TimePoint> lastVerifiedAt;
  // When a connection test last succeeded; says the destination works, not
  // that it holds anything.
  std::optional<tessaly::TimePoint> lastTestedAt;

  friend bool operator==(const DestinationConfig&, const DestinationConfig&) = default;
};

namespace DestinationKinds {

// Every kind, in declaration order.
const std::vector<DestinationConfig::Kind>& all();
// The kinds a new destination may be, in declaration order: every kind but
// iCloud Drive, whose folder does not exist on this system. A destination of
// that kind already in the list (or named by a link code) still works.
const std::vector<DestinationConfig::Kind>& offered();
std::string rawValue(DestinationConfig::Kind kind);
std::optional<DestinationConfig::Kind> fromRawValue(std::string_view text);
// The name every backup text uses ("Cloudflare R2", "External drive or NAS"...).
std::string displayName(DestinationConfig::Kind kind);
// S3-compatible object storage with keys in the secret store; the others are
// folders and need no credentials.
bool isCloud(DestinationConfig::Kind kind);
// Whether the kind's region is asked for and stored (AWS and Backblaze).
bool usesRegion(DestinationConfig::Kind kind);
// Cloud object storage is independent of this Mac, a drive or NAS is the
// same machine, a folder a sync service mirrors is a synced copy.
tessaly::ArchiveLocations::Protection protection(DestinationConfig::Kind kind);

}  // namespace DestinationKinds
}  // namespace penwold

namespace tessaly {

// The object of destinations.json: absent optionals are left out; on reading
// a missing or null optional is absent, and a kind outside the eight fails
// the whole read.
template <>
struct JsonCodec<penwold::DestinationConfig> {
  static Json encode(const penwold::DestinationConfig& config, DateForm form);
  static penwold::DestinationConfig decode(const Json& j, DateForm form);
};

// destinations.json is one top-level array of them.
template <>
struct JsonCodec<std::vector<penwold::DestinationConfig>> {
  static Json encode(const std::vector<penwold::DestinationConfig>& list, DateForm form);
  static std::vector<penwold::DestinationConfig> decode(const Json& j, DateForm form);
};

}  // namespace tessaly
