#include "app/model/JoinModel.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "BuildConfig.h"
#include "app/model/BackupModel.h"
#include "app/ports/UserInfo.h"
#include "common/PlatformWords.h"
#include "common/Uuid.h"
#include "crypto/VorpKeyMaterial.h"
#include "settings/ArchiveIdentity.h"

namespace penwold {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

bool sameText(const QString& a, const QString& b) { return a == b && a.isNull() == b.isNull(); }

// The R2 host after the account id: the build setting's pattern without
// its "{account}" placeholder.
std::string r2HostSuffix() {
  std::string pattern = tessaly::BuildConfig::r2HostPattern;
  const std::string placeholder = "{account}";
  const size_t at = pattern.find(placeholder);
  return at == std::string::npos ? pattern : pattern.substr(at + placeholder.size());
}

std::string trimmed(const QString& text) { return text.trimmed().toStdString(); }

}  // namespace

JoinModel::JoinModel(std::shared_ptr<tessaly::SecretStore> secrets, std::string service, std::shared_ptr<UserInfo> user,
                     std::shared_ptr<Executor> executor, std::optional<std::string> keepFolder, QObject* parent)
    : QObject(parent),
      secrets_(secrets),
      keyStore_(tessaly::VorpKeychain(service, secrets), std::nullopt, std::move(keepFolder)),
      user_(std::move(user)),
      pastedCode_(QLatin1String("")),
      chosenFolder_(QLatin1String("")),
      jobs_(std::move(executor)) {}

JoinModel::~JoinModel() = default;

void JoinModel::setPastedCode(const QString& code) {
  if (code == pastedCode_) return;
  pastedCode_ = code;
  Q_EMIT pastedCodeChanged();
}

void JoinModel::setChosenFolder(const QString& folder) {
  if (folder == chosenFolder_) return;
  chosenFolder_ = folder;
  Q_EMIT chosenFolderChanged();
}

void JoinModel::setStage(JoinStage stage) {
  if (stage == stage_) return;
  stage_ = std::move(stage);
  Q_EMIT stageChanged();
}

void JoinModel::setGeneratedCode(const QString& code) {
  if (sameText(code, generatedCode_)) return;
  generatedCode_ = code;
  Q_EMIT generatedCodeChanged();
}

void JoinModel::setGenerateError(const QString& text) {
  if (sameText(text, generateError_)) return;
  generateError_ = text;
  Q_EMIT generateErrorChanged();
}

void JoinModel::setGenerating(bool value) {
  if (value == isGenerating_) return;
  isGenerating_ = value;
  Q_EMIT isGeneratingChanged();
}

void JoinModel::clearLinkCodeResult() {
  // A code still being built is dropped too: it never outlives the sheet.
  linkCodes_.dropAll();
  setGenerating(false);
  setGeneratedCode(QString());
  setGenerateError(QString());
}

void JoinModel::reset() {
  setPastedCode(QLatin1String(""));
  setChosenFolder(QLatin1String(""));
  checked_.reset();
  setStage(JoinStage::entry());
}

void JoinModel::checkLinkCode(const std::vector<std::string>& existingOwners) {
  checked_.reset();
  const std::string text = trimmed(pastedCode_);
  if (text.empty()) {
    setStage(JoinStage::failed("Paste the code you were given first."));
    return;
  }
  tessaly::LinkCode::Payload payload;
  try {
    payload = tessaly::LinkCode::decode(text);
  } catch (const tessaly::LinkCode::LinkError& e) {
    const std::string description = e.errorDescription();
    setStage(JoinStage::failed(description.empty() ? "That link code could not be read." : description));
    return;
  } catch (const std::exception& e) {
    setStage(JoinStage::failed("That link code could not be read: " + std::string(e.what())));
    return;
  }
  auto result = tessaly::JoinPlan::make(payload, user_->loginName(), user_->fullName(), existingOwners);
  if (const auto* problem = std::get_if<tessaly::JoinPlan::Problem>(&result)) {
    const std::string description = problem->errorDescription();
    setStage(JoinStage::failed(description.empty() ? "That link code cannot be used here." : description));
    return;
  }
  checked_ = std::move(payload);
  setStage(JoinStage::confirming(std::get<tessaly::JoinPlan>(result)));
}

void JoinModel::confirmJoin(const tessaly::JoinPlan& shown, std::function<void(const std::string&)> setArchiveOwner,
                            BackupModel& backup) {
  if (stage_.kind != JoinStage::Kind::confirming || !stage_.plan) return;
  // The plan that was shown and confirmed, with the payload it was made
  // from; a code pasted since then is not read.
  const tessaly::JoinPlan plan = *stage_.plan;
  if (shown != plan) return;
  if (!checked_) {
    setStage(JoinStage::failed("The code could not be read a second time: the code is no longer at hand."));
    return;
  }
  const tessaly::LinkCode::Payload payload = *checked_;

  // Everything that can refuse the join without side effects comes first,
  // so a refused join leaves no key, no record and no owner behind.
  if (plan.needsFolderChoice && chosenFolder_.isEmpty()) {
    setStage(JoinStage::failed(tessaly::PlatformWords::text("Choose the shared folder on this Mac first.")));
    return;
  }
  const std::optional<DestinationConfig::Kind> kind = DestinationKinds::fromRawValue(plan.destinationKind);
  if (!kind) {
    setStage(JoinStage::failed("This version does not support " + plan.destinationKind + " storage."));
    return;
  }
  if (const std::optional<QString> refusal = backup.listChangeRefusal()) {
    setStage(JoinStage::failed("The storage could not be saved: " + refusal->toStdString()));
    return;
  }

  // The destination record and its credentials.
  DestinationConfig record;
  record.id = tessaly::Uuid::make();
  record.kind = *kind;
  record.bucket = plan.bucket;
  record.region = plan.region;
  if (plan.needsFolderChoice) record.localRoot = chosenFolder_.toStdString();
  record.enabled = true;
  std::optional<tessaly::VorpKeychain::DestinationCredentials> credentials;
  if (plan.hasStorageCredentials) {
    credentials.emplace();
    credentials->accessKeyID = payload.accessKeyID;
    credentials->secretAccessKey = payload.secretKey;
    credentials->accountID = r2AccountID(payload.endpoint);
    credentials->endpoint = payload.endpoint;
    credentials->region = payload.region;
    credentials->bucket = payload.bucket;
  }

  // The keyring calls (the key, the credentials) run as a job, so each
  // working stage is painted while the keyring answers. The worker holds
  // copies of the stores and of what it writes, never this model.
  setStage(JoinStage::working(plan.restoresKey ? restoringText : connectingText));
  const auto stageText = jobs_.sink<std::string>([this](const std::string& text) {
    if (stage_.kind == JoinStage::Kind::working) setStage(JoinStage::working(text));
  });
  QPointer<BackupModel> backupModel(&backup);
  BackupModel::RestoreCheck check;
  if (plan.restoresKey) check = backup.restoreCheck(BackupModel::JoiningDestination{record, credentials});
  jobs_.start<KeyringWrites>(
      Jobs::Lane::work,
      [keyStore = tessaly::OwnerKeyStore(keyStore_.keychain(), backup.keyStore().lockFile(), backup.keyStore().keepFolder()),
       plan,
       phrase = payload.recoveryPhrase, id = record.id, credentials, check = std::move(check),
       stageText](const JobToken& token) {
        return storeInKeyring(keyStore, plan, phrase, id, credentials, check, stageText, token);
      },
      [this, plan, record, setArchiveOwner, backupModel](KeyringWrites writes) {
        finishJoin(plan, record, writes, setArchiveOwner, backupModel);
      },
      [this](const std::optional<std::string>& escaped) {
        if (escaped && stage_.kind == JoinStage::Kind::working)
          setStage(JoinStage::failed("The storage could not be saved: " + *escaped));
      });
}

JoinModel::KeyringWrites JoinModel::storeInKeyring(
    const tessaly::OwnerKeyStore& keyStore, const tessaly::JoinPlan& plan, const std::string& phrase,
    const std::string& destinationID, const std::optional<tessaly::VorpKeychain::DestinationCredentials>& credentials,
    const BackupModel::RestoreCheck& check, const std::function<void(const std::string&)>& stageText,
    const JobToken& token) {
  KeyringWrites writes;
  const tessaly::VorpKeychain& keychain = keyStore.keychain();
  // The key. The owner's key is restored (never replacing a different key
  // already here, never one another owner here holds) when the code was
  // made for the owner this Mac archives as, whether or not that owner's
  // archive is here yet: a second Mac of one owner seals with that owner's
  // key. A code made for another owner, or for no one named, may carry
  // another person's key, which this Mac must not hold: the owner gets a key
  // of its own through the backup screen.
  if (plan.restoresKey) {
    const auto refused = [](const std::exception& e, std::string_view next) {
      return "That code's recovery key was not accepted: " + std::string(e.what()) + "\n\n" +
             tessaly::PlatformWords::text(next);
    };
    // A phrase that cannot be read is the code's fault (most often cut in
    // half); anything after that is this Mac's, and the code was whole.
    try {
      tessaly::VorpKeyMaterial::key(phrase);
    } catch (const std::exception& e) {
      writes.failure = refused(e, "Nothing on this Mac has been changed. Codes are often cut in half by chat apps, so "
                                  "ask for the whole code again.");
      return writes;
    }
    // A code may carry a phrase typed with one character wrong (link-make
    // takes it as typed): where the owner's backup lies, the key must open
    // it, or every backup this Mac seals would be one the paper cannot open.
    if (check) {
      if (const std::optional<std::string> refusal =
              check(plan.owner, phrase, [&token] { return token.isCancelled(); })) {
        writes.failure = "That code's recovery key was not accepted: " + *refusal + "\n\n" +
                         tessaly::PlatformWords::text("Nothing on this Mac has been changed.");
        return writes;
      }
    }
    try {
      const bool hadKey = keyStore.ownerKey(plan.owner).has_value();
      const bool hadMarker = keychain.hasConfirmedRecoveryKey(plan.owner);
      keyStore.restoreOwnerKey(plan.owner, phrase);
      writes.keyStored = !hadKey;
      if (writes.keyStored) writes.storedKey = tessaly::VorpKeyMaterial::key(phrase);
      writes.markerStored = !hadMarker;
    } catch (const std::exception& e) {
      writes.failure = refused(e, "Nothing on this Mac has been changed. The code itself was read whole, so asking "
                                  "for it again will not help.");
      return writes;
    }
    stageText(connectingText);
  }
  if (token.isCancelled()) {
    // The app quits between the two writes: nothing is left half joined.
    undoKeyringWrites(keyStore, plan.owner, destinationID, writes);
    writes.failure = "The join was stopped.";
    return writes;
  }
  if (credentials) {
    try {
      keychain.setCredentials(*credentials, destinationID);
      writes.credentialsStored = true;
    } catch (const std::exception& e) {
      writes.storageError = BackupModel::credentialsNotStoredText(e.what());
      undoKeyringWrites(keyStore, plan.owner, destinationID, writes);
      writes.failure = "The storage could not be saved: " + *writes.storageError;
    }
  }
  return writes;
}

void JoinModel::undoKeyringWrites(const tessaly::OwnerKeyStore& keyStore, const std::string& owner,
                                  const std::string& destinationID, const KeyringWrites& writes) {
  const tessaly::VorpKeychain& keychain = keyStore.keychain();
  try {
    if (writes.credentialsStored) keychain.removeCredentials(destinationID);
    if (writes.keyStored && writes.storedKey) keyStore.removeOwnerKeyIfHeld(owner, *writes.storedKey);
    if (writes.markerStored) keychain.remove(tessaly::VorpKeychain::confirmedAccount(owner));
  } catch (const std::exception&) {
    // What could not be undone stays; the failure text says what went wrong.
  }
}

void JoinModel::finishJoin(const tessaly::JoinPlan& plan, const DestinationConfig& record, const KeyringWrites& writes,
                           const std::function<void(const std::string&)>& setArchiveOwner,
                           const QPointer<BackupModel>& backup) {
  if (writes.failure) {
    if (writes.storageError && backup) backup->setLastError(q(*writes.storageError));
    setStage(JoinStage::failed(*writes.failure));
    return;
  }
  // The record joins the list (its credentials are stored already); what
  // refuses it takes back what the job wrote, in the background too.
  std::optional<std::string> failure;
  if (!backup) {
    failure = "The storage could not be saved: the backup settings are closed.";
  } else {
    backup->setLastError(QString());
    backup->addDestination(record, std::nullopt);
    const auto& list = backup->destinations();
    const bool added =
        std::any_of(list.begin(), list.end(), [&](const DestinationConfig& d) { return d.id == record.id; });
    if (!backup->lastError().isNull()) {
      const QString error = backup->lastError();
      // The record may be in the list although the file was not written.
      if (added) backup->removeRecord(record);
      backup->setLastError(error);
      failure = "The storage could not be saved: " + error.toStdString();
    } else if (!added) {
      failure = tessaly::PlatformWords::text(
          "The storage was not saved, so this Mac is not connected to the shared archive. Nothing else was changed.");
    }
  }
  if (failure) {
    jobs_.run(
        Jobs::Lane::work,
        [keyStore = keyStore_, owner = plan.owner, id = record.id, writes](const JobToken&) {
          undoKeyringWrites(keyStore, owner, id, writes);
        },
        [this, text = *failure](const std::optional<std::string>&) { setStage(JoinStage::failed(text)); });
    return;
  }

  setArchiveOwner(plan.owner);
  backup->setOwner(q(plan.owner));
  // The owner may be the backup model's already: the key the join restored
  // is read again, so the backup screen offers it at once.
  if (writes.keyStored) backup->refreshKeyState();
  // The code holds access keys and a recovery phrase: gone once used.
  checked_.reset();
  setPastedCode(QLatin1String(""));
  setStage(JoinStage::joined(plan));
}

void JoinModel::generateLinkCode(const DestinationConfig& config, const std::string& owner) {
  setGenerateError(QString());
  setGeneratedCode(QString());
  // The key and the credentials are read in a job; the code or the error is
  // published when the keyring has answered, unless the result was cleared
  // (the sheet closed) or a newer code was asked for meanwhile.
  const LatestRequest::Ticket ticket = linkCodes_.next();
  setGenerating(true);
  const std::string failure = "Could not build a link code: ";
  jobs_.start<LinkCodeOutcome>(
      Jobs::Lane::work,
      [keyStore = keyStore_, config, owner, failure](const JobToken&) {
        return buildLinkCode(keyStore, config, owner, failure);
      },
      [this, ticket](LinkCodeOutcome outcome) {
        if (!linkCodes_.isLatest(ticket)) return;
        if (outcome.code)
          setGeneratedCode(q(*outcome.code));
        else
          setGenerateError(q(outcome.error));
      },
      [this, ticket, failure](const std::optional<std::string>& escaped) {
        if (!linkCodes_.isLatest(ticket)) return;
        if (escaped) setGenerateError(q(failure + *escaped));
        setGenerating(false);
      });
}

JoinModel::LinkCodeOutcome JoinModel::buildLinkCode(const tessaly::OwnerKeyStore& keyStore,
                                                    const DestinationConfig& config, const std::string& owner,
                                                    const std::string& failure) {
  LinkCodeOutcome outcome;
  std::optional<tessaly::SymmetricKey> key;
  try {
    key = keyStore.ownerKey(owner);
    // The joining computer stores the code's key as this owner's: one that
    // another owner here holds too is not shared on, as link-make refuses it.
    if (key) keyStore.refuseSharedKey(*key, owner, "share");
  } catch (const std::exception& e) {
    outcome.error = failure + e.what();
    return outcome;
  }
  if (!key) {
    outcome.error = "There is no encryption key for " + owner + tessaly::PlatformWords::text(" on this Mac yet, so ") +
                    "there is nothing to share. Create the key first.";
    return outcome;
  }
  // The computer that joins takes the code's recovery key as saved, and
  // backs up with it at once: a key whose phrase was never saved here is
  // not sent on, or no one would hold that phrase at all.
  if (!keyStore.keychain().hasConfirmedRecoveryKey(owner)) {
    outcome.error = "Save " + owner + "'s recovery key first. The computer that joins with the code takes it as " +
                    "saved, and without it nobody (including us) can ever read " + owner + "'s backups again.";
    return outcome;
  }
  std::optional<tessaly::VorpKeychain::DestinationCredentials> credentials;
  try {
    credentials = keyStore.keychain().credentials(config.id);
  } catch (const std::exception& e) {
    // Never a code without the keys that exist but could not be read: the
    // joining Mac would be told the code has no keys.
    outcome.error = failure + e.what();
    return outcome;
  }
  const std::optional<std::string> endpoint =
      credentials && credentials->endpoint ? credentials->endpoint : r2Endpoint(config, credentials);
  try {
    outcome.code = tessaly::LinkCode::encode(
        DestinationKinds::rawValue(config.kind), config.bucket, config.region, endpoint,
        credentials ? credentials->accessKeyID : std::nullopt, credentials ? credentials->secretAccessKey : std::nullopt,
        tessaly::VorpKeyMaterial::recoveryString(*key), owner);
  } catch (const std::exception& e) {
    outcome.error = failure + e.what();
  }
  return outcome;
}

std::optional<std::string> JoinModel::r2Endpoint(
    const DestinationConfig& config, const std::optional<tessaly::VorpKeychain::DestinationCredentials>& c) {
  if (config.kind != DestinationConfig::Kind::cloudflareR2 || !c || !c->accountID) return std::nullopt;
  return "https://" + *c->accountID + r2HostSuffix();
}

std::optional<std::string> JoinModel::r2AccountID(const std::optional<std::string>& endpoint) {
  if (!endpoint) return std::nullopt;
  // scheme "://" host [":" port] ["/" ...]: the host alone.
  std::string_view rest = *endpoint;
  const size_t scheme = rest.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
  rest.remove_prefix(scheme + 3);
  const size_t end = rest.find_first_of(":/?#");
  const std::string host(rest.substr(0, end));
  const std::string suffix = r2HostSuffix();
  if (host.empty() || host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  return host.substr(0, host.size() - suffix.size());
}

std::vector<std::string> JoinModel::whatWillHappen(const tessaly::JoinPlan& plan) {
  std::vector<std::string> lines = plan.whatWillHappen();
  if (plan.restoresKey || lines.size() < 2) return lines;
  if (plan.createsNewArchive)
    lines[1] = "Create a new encryption key for \"" + plan.owner +
               tessaly::PlatformWords::text(
                   "\" on this Mac. The key in the code belongs to another person's archive and is not kept here.");
  else
    lines[1] = "Leave the encryption key of \"" + plan.owner +
               tessaly::PlatformWords::text("\" on this Mac as it is. The code was not made for \"") + plan.owner +
               "\", so the key in it is not kept here.";
  return lines;
}

}  // namespace penwold
