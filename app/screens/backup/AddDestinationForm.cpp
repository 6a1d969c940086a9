/*
 * Turns the fields of the add-destination sheet into a warning text, the enabled state of Add, a
 * destination record and its credentials. The methods only read the form and branch on its kind,
 * so a value typed for another kind stays in the form without blocking Add. Callers check canAdd
 * before config and credentials, which copy whatever the fields hold.
 */
#include "app/screens/backup/AddDestinationForm.h"
#include "common/PlatformWords.h"

namespace penwold {

using Kind = DestinationConfig::Kind;

std::optional<std::string> AddDestinationForm::warning() const {
  const std::string synced =
      "Sync services copy deletions too. If the archive is deleted or the account is taken over, this copy goes "
      "with it.";
  switch (kind) {
    case Kind::localVolume:
      return tessaly::PlatformWords::text(
                 std::string("Stored on or attached to this Mac. Lost if the Mac is lost, stolen or fails.")) +
             " Use it alongside an independent backup, " + "not instead of one.";
    case Kind::iCloudDrive:
      return synced + " Your messages already sync to iCloud, so this adds " +
             "less than it appears to. Use it alongside another " + "destination, not instead of one.";
    case Kind::dropboxFolder:
    case Kind::googleDriveFolder:
      return synced + " Use it alongside an independent backup, " + "not instead of one.";
    default:
      return std::nullopt;
  }
}

bool AddDestinationForm::canAdd() const {
  // A folder kind needs just its folder. For the cloud kinds, R2 can be added with an empty
  // region, while another kind with an empty region cannot, since the placeholder is not a value.
  if (!isCloud()) return !localRoot.empty();
  const std::string& first = showsAccountID() ? accountID : region;
  return !first.empty() && !bucket.empty() && !accessKeyID.empty() && !secretKey.empty();
}

DestinationConfig AddDestinationForm::config(const std::string& id) const {
  DestinationConfig c;
  c.id = id;
  c.kind = kind;
  if (isCloud()) {
    c.bucket = bucket;
    // A kind that does not use a region gets none in its record, though credentials still carries
    // the field.
    if (DestinationKinds::usesRegion(kind)) c.region = region;
  } else {
    c.localRoot = localRoot;
  }
  c.enabled = true;
  return c;
}

std::optional<tessaly::VorpKeychain::DestinationCredentials> AddDestinationForm::credentials() const {
  if (!isCloud()) return std::nullopt;
  tessaly::VorpKeychain::DestinationCredentials c;
  c.accessKeyID = accessKeyID;
  c.secretAccessKey = secretKey;
  if (showsAccountID()) c.accountID = accountID;
  // Every cloud kind keeps the region field, even Cloudflare R2 whose sheet
  // hides it (normally empty then).
  c.region = region;
  c.bucket = bucket;
  return c;
}

}  // namespace penwold
