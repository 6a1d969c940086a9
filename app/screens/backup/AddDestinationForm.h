#pragma once

#include <optional>
#include <string>

#include "app/model/DestinationConfig.h"
#include "backup/VorpKeychain.h"

namespace penwold {

// The add-destination sheet's input and what it turns into: the rows shown
// for the chosen kind, whether "Add" is enabled, and the destination record
// and credentials handed to the model. Values survive switching the kind;
// nothing is trimmed (white space counts as filled).
struct AddDestinationForm {
  DestinationConfig::Kind kind = DestinationConfig::Kind::cloudflareR2;
  std::string accountID;
  std::string accessKeyID;
  std::string secretKey;
  std::string bucket;
  std::string region;
  std::string localRoot;

  bool isCloud() const { return DestinationKinds::isCloud(kind); }
  // Cloudflare R2 asks for the account id first, the other cloud kinds for
  // the region.
  bool showsAccountID() const { return kind == DestinationConfig::Kind::cloudflareR2; }
  bool showsRegion() const { return isCloud() && !showsAccountID(); }
  // The orange warning of a folder kind; none for cloud kinds.
  std::optional<std::string> warning() const;
  bool canAdd() const;

  // The record with the given id (a fresh UUID in the sheet).
  DestinationConfig config(const std::string& id) const;
  // For cloud kinds only.
  std::optional<tessaly::VorpKeychain::DestinationCredentials> credentials() const;

  static constexpr const char* regionPlaceholder = "us-east-1";
};

}  // namespace penwold
