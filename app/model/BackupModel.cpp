#include "app/model/BackupModel.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include "platform/FileSystem.h"
#include "app/model/Executor.h"
#include "app/model/ModelFields.h"
#include "app/ports/Clock.h"
#include "backup/BackupEngine.h"
#include "backup/BackupError.h"
#include "backup/HostView.h"
#include "backup/LocalDestination.h"
#include "backup/ArchiveBackup.h"
#include "backup/BackupLineage.h"
#include "backup/ReplacedKeyUploads.h"
#include "backup/RestoredKeyCheck.h"
#include "backup/S3Destination.h"
#include "proof/SealVerifier.h"
#include "common/Path.h"
#include "common/PlatformWords.h"
#include "common/Uuid.h"
#include "crypto/VorpKeyMaterial.h"
#include "settings/ArchiveIdentity.h"
#include "settings/ConfigFile.h"
#include "settings/SettingsLayout.h"
#include "store/ArchiveInfo.h"

namespace penwold {
namespace {

using tessaly::BackupError;
using Kind = DestinationConfig::Kind;

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

std::string description(const std::exception& error) {
  return error.what();
}

bool present(const std::optional<std::string>& value) {
  return value.has_value();
}

// The way on when a restore was refused because this computer holds another
// key for the owner (most often one it made before the old key was restored
// here): the engine replaces it, saying first what that loses and keeping
// the current key as a recovery file. Empty for any other refusal.
std::string replaceWayOn(const tessaly::OwnerKeyStore& store, const std::string& owner, const std::string& typed) {
  try {
    const tessaly::SymmetricKey key = tessaly::VorpKeyMaterial::key(typed);
    const std::optional<tessaly::SymmetricKey> held = store.ownerKey(owner);
    if (!held || *held == key) return {};
  } catch (const std::exception&) {
    return {};
  }
  return " If it does, and the key here is one this computer made before, replace that key with the recovery key's "
         "from a terminal: qxctl key-replace --owner " + tessaly::SealVerifier::shellQuoted(owner) +
         " --recovery - (it says what that loses and changes nothing; run it again with --confirm to replace the "
         "key, the current one kept first as a recovery file).";
}

}  // namespace

BackupModel::BackupModel(const std::string& settingsFolder, const std::string& owner, Services services,
                         QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      keychain_(services_.service, services_.secrets),
      keyStore_(tessaly::VorpKeychain(services_.service, services_.secrets), services_.keyLock,
                tessaly::Path::join(settingsFolder, tessaly::OwnerKeyStore::keepFolderName)),
      configPath_(tessaly::SettingsLayout(settingsFolder).destinationsPath()),
      owner_(q(tessaly::ArchiveIdentity::normalize(owner))),
      jobs_(services_.executor) {
  if (!services_.network) services_.network = tessaly::HttpSession::shared();
  loadDestinations();
  // Read in the background like every keyring call; the screen shows no key
  // card until it is known, so it never starts from a state that is not the
  // owner's.
  refreshKeyState();
}

BackupModel::~BackupModel() = default;

// MARK: published state

void BackupModel::setLastError(const QString& text) {
  if (text == lastError_ && text.isNull() == lastError_.isNull()) return;
  lastError_ = text;
  Q_EMIT lastErrorChanged();
}

void BackupModel::setLastResult(const QString& text) {
  if (text == lastResult_ && text.isNull() == lastResult_.isNull()) return;
  lastResult_ = text;
  Q_EMIT lastResultChanged();
}

void BackupModel::setProgressText(const QString& text) {
  if (text == progressText_ && text.isNull() == progressText_.isNull()) return;
  progressText_ = text;
  Q_EMIT progressTextChanged();
}

void BackupModel::setProgressFraction(double value) {
  if (value == progressFraction_) return;
  progressFraction_ = value;
  Q_EMIT progressFractionChanged();
}

void BackupModel::setBusy(bool value) {
  // Counted: a change of the list may run beside a backup, and the first
  // of the two to end must not clear the other's busy state.
  busyJobs_ += value ? 1 : -1;
  const bool busy = busyJobs_ > 0;
  if (busy == isBusy_) return;
  isBusy_ = busy;
  Q_EMIT isBusyChanged();
}

void BackupModel::setHasKey(bool value) {
  if (value == hasKey_) return;
  hasKey_ = value;
  Q_EMIT hasKeyChanged();
}

void BackupModel::setRecoveryConfirmed(bool value) {
  if (value == recoveryConfirmed_) return;
  recoveryConfirmed_ = value;
  Q_EMIT recoveryConfirmedChanged();
}

void BackupModel::setPendingRecoveryPhrase(const QString& phrase) {
  if (phrase == pendingRecoveryPhrase_ && phrase.isNull() == pendingRecoveryPhrase_.isNull()) return;
  pendingRecoveryPhrase_ = phrase;
  Q_EMIT pendingRecoveryPhraseChanged();
}

void BackupModel::setHasLegacyKey(bool value) {
  if (value == hasLegacyKey_) return;
  hasLegacyKey_ = value;
  Q_EMIT hasLegacyKeyChanged();
}

void BackupModel::setDestinations(std::vector<DestinationConfig> list) {
  destinations_ = std::move(list);
  Q_EMIT destinationsChanged();
  refreshProtectionNotes();
}

std::optional<std::string> BackupModel::protectionNote(const std::string& destinationID) const {
  const auto found = protectionNotes_.find(destinationID);
  if (found == protectionNotes_.end()) return std::nullopt;
  return found->second;
}

void BackupModel::refreshProtectionNotes() {
  const LatestRequest::Ticket ticket = notesReads_.next();
  jobs_.start<ProtectionNotes>(
      Jobs::Lane::work,
      [list = destinations_, keychain = keychain_, network = services_.network,
       adapter = services_.adapter](const JobToken& token) {
        ProtectionNotes notes;
        for (const DestinationConfig& config : list) {
          if (token.isCancelled()) break;
          try {
            notes[config.id] = buildDestination(config, keychain, network, adapter)->protectionNote();
          } catch (const std::exception&) {
            // A destination that cannot be built only loses its note.
          }
        }
        return notes;
      },
      [this, ticket](ProtectionNotes notes) {
        // A later change of the list has taken over.
        if (!notesReads_.isLatest(ticket) || notes == protectionNotes_) return;
        protectionNotes_ = std::move(notes);
        Q_EMIT protectionNotesChanged();
      });
}

void BackupModel::checkCopies(const std::string& path) {
  // Only a destination shown current can be shown otherwise.
  if (std::none_of(destinations_.begin(), destinations_.end(),
                   [](const DestinationConfig& d) { return d.enabled && d.lastVerifiedAt; }))
    return;
  const LatestRequest::Ticket ticket = copyChecks_.next();
  jobs_.start<CopyNotes>(
      Jobs::Lane::work,
      [store = keyStore_, owner = ownerText(), list = destinations_, network = services_.network,
       adapter = services_.adapter, wait = waiting(), path, previous = copyNotes_](const JobToken& token) {
        CopyNotes notes;
        auto ready = keyringFor(store, owner);
        const auto* keyring = std::get_if<tessaly::OwnerKeyring>(&ready);
        // What cannot be looked at now is never taken for a copy found again.
        if (!keyring || !tessaly::FileSystem::exists(path)) return previous;
        for (const DestinationConfig& config : list) {
          if (token.isCancelled()) break;
          if (!config.enabled || !config.lastVerifiedAt) continue;
          try {
            tessaly::BackupEngine engine(keyring->crypto(), buildDestination(config, store.keychain(), network, adapter),
                                         objectPrefix, std::nullopt, wait);
            engine.stopWhen([&token] { return token.isCancelled(); });
            const tessaly::ArchiveBackup::Standing standing = tessaly::ArchiveBackup(engine, owner, wait).standing(path);
            const std::string sentence = standing.sentence(DestinationKinds::displayName(config.kind));
            if (!sentence.empty()) notes[config.id] = sentence;
          } catch (const std::exception&) {
            // A destination that cannot be asked now keeps what was said of it.
            if (const auto said = previous.find(config.id); said != previous.end()) notes[config.id] = said->second;
          }
        }
        return notes;
      },
      [this, ticket](CopyNotes notes) {
        if (!copyChecks_.isLatest(ticket) || notes == copyNotes_) return;
        copyNotes_ = std::move(notes);
        Q_EMIT copyNotesChanged();
      });
}

void BackupModel::setArchivingRunCheck(std::function<bool()> isRunning) {
  isArchiving_ = std::move(isRunning);
}

tessaly::RetryPolicy::Waiting BackupModel::waiting() const {
  return services_.waiting ? *services_.waiting : tessaly::RetryPolicy::Waiting::system();
}

// MARK: destinations.json

void BackupModel::loadDestinations() {
  const auto outcome = tessaly::ConfigFile::load<std::vector<DestinationConfig>>(configPath_);
  if (outcome.isLoaded()) {
    loadFailed_ = false;
    setDestinations(*outcome.value());
  } else if (outcome.isAbsent()) {
    loadFailed_ = false;
    setDestinations({});
  } else {
    loadFailed_ = true;
    setDestinations({});
    setLastError(q("Your backup destination list at " + configPath_ + " could not be read " + "(" + *outcome.reason() +
                   "). Your destinations are NOT shown and will NOT be changed until " +
                   "that file is repaired or moved aside. Backups already stored are untouched."));
  }
}

bool BackupModel::saveDestinations() {
  try {
    tessaly::ConfigFile::save(destinations_, configPath_, loadFailed_);
    return true;
  } catch (const std::exception& e) {
    setLastError(q("Could not save your destination list: " + description(e)));
    return false;
  }
}

std::optional<QString> BackupModel::listChangeRefusal() const {
  if (!loadFailed_) return std::nullopt;
  return q("Your backup destination list at " + configPath_ +
           " could not be read, so it is not being changed. Repair the file or move it aside, then restart Penwold.");
}

bool BackupModel::refuseChangeWhileUnreadable() {
  // Checked before the secret store is touched: credentials stored or
  // removed for a list that cannot be saved would not match the file.
  const std::optional<QString> refusal = listChangeRefusal();
  if (!refusal) return false;
  setLastError(*refusal);
  return true;
}

void BackupModel::addDestination(const DestinationConfig& config, const std::optional<Credentials>& credentials) {
  if (refuseChangeWhileUnreadable()) return;
  const bool taken = std::any_of(destinations_.begin(), destinations_.end(),
                                 [&](const DestinationConfig& d) { return d.id == config.id; });
  if (taken) {
    // Two records with one id would share one set of credentials, and
    // removing either would remove both.
    setLastError(
        q("A destination with the id " + config.id + " is already in your list. " + "The destination was not added."));
    return;
  }
  if (!credentials) {
    // Nothing for the keyring: the record joins the list at once.
    appendRecord(config);
    return;
  }
  // The credentials go to the keyring first, in a job; the record joins the
  // list only once they are stored.
  startListJob<std::optional<std::string>>(
      QStringLiteral("Saving the destination…"),
      [keychain = keychain_, credentials = *credentials,
       id = config.id](const JobToken&) -> std::optional<std::string> {
        try {
          keychain.setCredentials(credentials, id);
          return std::nullopt;
        } catch (const std::exception& e) {
          return credentialsNotStoredText(description(e));
        }
      },
      [this, config](std::optional<std::string> failed) {
        if (failed) {
          setLastError(q(*failed));
          return;
        }
        appendRecord(config);
      },
      [this](const std::optional<std::string>& escaped) {
        if (escaped) setLastError(q(credentialsNotStoredText(*escaped)));
      });
}

std::string BackupModel::credentialsNotStoredText(const std::string& reason) {
  return "Could not store the credentials securely: " + thenSentence(reason, "The destination was not added.");
}

void BackupModel::appendRecord(const DestinationConfig& config) {
  std::vector<DestinationConfig> list = destinations_;
  list.push_back(config);
  setDestinations(std::move(list));
  saveDestinations();
}

void BackupModel::removeDestination(const DestinationConfig& config) {
  if (refuseChangeWhileUnreadable()) return;
  // The credentials are removed in a job, then the record; a removal that
  // fails (or throws) still takes the destination from the list.
  startListJob<bool>(
      QStringLiteral("Removing the destination…"),
      [keychain = keychain_, id = config.id](const JobToken&) {
        try {
          keychain.removeCredentials(id);
        } catch (const std::exception&) {
          // The destination goes from the list all the same.
        }
        return true;
      },
      {}, [this, config](const std::optional<std::string>&) { removeRecord(config); });
}

void BackupModel::removeRecord(const DestinationConfig& config) {
  std::vector<DestinationConfig> list = destinations_;
  std::erase_if(list, [&](const DestinationConfig& d) { return d.id == config.id; });
  setDestinations(std::move(list));
  saveDestinations();
}

void BackupModel::markVerified(const DestinationConfig& config, std::optional<tessaly::TimePoint> copyTakenAt) {
  stamp(config, &DestinationConfig::lastVerifiedAt, copyTakenAt);
}

void BackupModel::markTested(const DestinationConfig& config) {
  stamp(config, &DestinationConfig::lastTestedAt);
}

void BackupModel::stamp(const DestinationConfig& config, std::optional<tessaly::TimePoint> DestinationConfig::*field,
                        std::optional<tessaly::TimePoint> at) {
  auto found = std::find_if(destinations_.begin(), destinations_.end(),
                            [&](const DestinationConfig& d) { return d.id == config.id; });
  if (found == destinations_.end()) return;
  (*found).*field = at.value_or(services_.clock->now());
  Q_EMIT destinationsChanged();
  saveDestinations();
}

BackupModel::DestinationPtr BackupModel::buildDestination(const DestinationConfig& config,
                                                          const tessaly::VorpKeychain& keychain,
                                                          const std::shared_ptr<tessaly::HttpSession>& network,
                                                          const DestinationAdapter& adapter) {
  return buildDestination(config, keychain.credentials(config.id).value_or(Credentials{}), network, adapter);
}

BackupModel::DestinationPtr BackupModel::buildDestination(const DestinationConfig& config,
                                                          const Credentials& credentials,
                                                          const std::shared_ptr<tessaly::HttpSession>& network,
                                                          const DestinationAdapter& adapter) {
  DestinationPtr destination;
  switch (config.kind) {
    case Kind::cloudflareR2:
      if (!present(credentials.accessKeyID) || !present(credentials.secretAccessKey) ||
          !present(credentials.accountID) || !present(config.bucket))
        throw BackupError::notConfigured("Cloudflare R2 is missing its account id, keys, or bucket");
      destination = std::make_shared<tessaly::S3Destination>(tessaly::S3Destination::cloudflareR2(
          *credentials.accountID, *credentials.accessKeyID, *credentials.secretAccessKey, *config.bucket, network));
      break;
    case Kind::awsS3:
    case Kind::awsGlacierDeepArchive:
      if (!present(credentials.accessKeyID) || !present(credentials.secretAccessKey) || !present(config.bucket) ||
          !present(config.region))
        throw BackupError::notConfigured("AWS S3 is missing its keys, bucket, or region");
      destination = std::make_shared<tessaly::S3Destination>(
          tessaly::S3Destination::awsS3(*config.region, *credentials.accessKeyID, *credentials.secretAccessKey,
                                        *config.bucket, config.kind == Kind::awsGlacierDeepArchive, network));
      break;
    case Kind::backblazeB2:
      if (!present(credentials.accessKeyID) || !present(credentials.secretAccessKey) || !present(config.bucket) ||
          !present(config.region))
        throw BackupError::notConfigured("Backblaze B2 is missing its keys, bucket, or region");
      destination = std::make_shared<tessaly::S3Destination>(tessaly::S3Destination::backblazeB2(
          *config.region, *credentials.accessKeyID, *credentials.secretAccessKey, *config.bucket, network));
      break;
    case Kind::localVolume:
    case Kind::iCloudDrive:
    case Kind::dropboxFolder:
    case Kind::googleDriveFolder: {
      if (!present(config.localRoot)) throw BackupError::notConfigured("no folder chosen");
      const std::string& root = *config.localRoot;
      if (config.kind == Kind::localVolume)
        destination = std::make_shared<tessaly::LocalDestination>(
            tessaly::LocalDestination::volume(root, "External drive or NAS"));
      else if (config.kind == Kind::iCloudDrive)
        destination = std::make_shared<tessaly::LocalDestination>(tessaly::LocalDestination::iCloudDrive(root));
      else
        destination = std::make_shared<tessaly::LocalDestination>(tessaly::LocalDestination::syncedFolder(
            root, config.kind == Kind::dropboxFolder ? "Dropbox" : "Google Drive"));
      break;
    }
  }
  return adapter ? adapter(std::move(destination), config) : destination;
}

// MARK: owner key and recovery phrase

// Each key operation reads or writes the secret store, a round trip to the
// keyring that may wait for an unlock prompt, so it runs as a job on the
// work pool. The worker gets its own copy of the key store and the owner's
// name, never the model; the model shows `working` and is busy until the
// job ends, and a result overtaken by a later key operation (or a change of
// owner) is dropped.
template <typename T>
void BackupModel::startKeyJob(const QString& working, std::function<T(const tessaly::OwnerKeyStore&)> work,
                              std::function<void(T)> publish, std::string failure) {
  startKeyJob<T>(
      working,
      std::function<T(const tessaly::OwnerKeyStore&, const JobToken&)>(
          [work = std::move(work)](const tessaly::OwnerKeyStore& store, const JobToken&) { return work(store); }),
      std::move(publish), std::move(failure));
}

template <typename T>
void BackupModel::startKeyJob(const QString& working,
                              std::function<T(const tessaly::OwnerKeyStore&, const JobToken&)> work,
                              std::function<void(T)> publish, std::string failure) {
  if (isBusy_) return;
  setBusy(true);
  setProgressText(working);
  const LatestRequest::Ticket ticket = keyJobs_.next();
  jobs_.start<T>(
      Jobs::Lane::work,
      [store = keyStore_, work = std::move(work)](const JobToken& token) { return work(store, token); },
      [this, ticket, publish = std::move(publish)](T outcome) {
        if (keyJobs_.isLatest(ticket)) publish(std::move(outcome));
      },
      [this, ticket, failure = std::move(failure)](const std::optional<std::string>& escaped) {
        if (escaped && keyJobs_.isLatest(ticket)) setLastError(q(failure + *escaped));
        setProgressText(QString());
        setBusy(false);
        if (keyJobs_.isLatest(ticket) && !keyStateKnown_) refreshKeyState();
      });
}

void BackupModel::setKeyStateKnown(bool known) {
  if (keyStateKnown_ == known) return;
  keyStateKnown_ = known;
  Q_EMIT keyStateKnownChanged();
}

void BackupModel::setKeyReadFailed(bool failed) {
  if (keyReadFailed_ == failed) return;
  keyReadFailed_ = failed;
  Q_EMIT keyReadFailedChanged();
}

void BackupModel::setBackingUp(bool value) {
  if (backingUp_ == value) return;
  backingUp_ = value;
  Q_EMIT isBackingUpChanged();
}

// A change of the destination list that writes the keyring runs as a job
// too. Unlike a key operation it is never refused while a backup runs: the
// model stays busy until both have ended, and `working` is shown only when
// nothing else was being shown.
template <typename T>
void BackupModel::startListJob(const QString& working, std::function<T(const JobToken&)> work,
                               std::function<void(T)> publish, Jobs::Finish finish) {
  const bool shows = !isBusy_;
  setBusy(true);
  if (shows) setProgressText(working);
  jobs_.start<T>(Jobs::Lane::work, std::move(work), std::move(publish),
                 [this, shows, working, finish = std::move(finish)](const std::optional<std::string>& escaped) {
                   if (finish) finish(escaped);
                   if (shows && progressText_ == working) setProgressText(QString());
                   setBusy(false);
                 });
}

BackupModel::KeyState BackupModel::readKeyState(const tessaly::OwnerKeyStore& store, const std::string& owner) {
  KeyState state;
  try {
    state.hasKey = store.ownerKey(owner).has_value();
    state.hasLegacyKey = store.hasLegacyMasterKey();
  } catch (const std::exception& e) {
    state.hasKey = false;
    state.hasLegacyKey = false;
    state.error = tessaly::PlatformWords::text("Could not read the Keychain: ") +
                  thenSentence(description(e), "Do not create a new key until this is resolved. A second key "
                                               "would make everything already backed up unreadable.");
  }
  state.recoveryConfirmed = store.keychain().hasConfirmedRecoveryKey(owner);
  return state;
}

void BackupModel::applyKeyState(const KeyState& state) {
  // A read that succeeds after one that failed takes back the warning not
  // to create a key, unless something else has been said since.
  if (!state.error && keyReadFailed_ && !keyReadError_.isNull() && lastError_ == keyReadError_)
    setLastError(QString());
  setKeyReadFailed(state.error.has_value());
  setHasKey(state.hasKey);
  setHasLegacyKey(state.hasLegacyKey);
  keyReadError_ = state.error ? q(*state.error) : QString();
  if (state.error) setLastError(keyReadError_);
  setRecoveryConfirmed(state.recoveryConfirmed);
}

void BackupModel::refreshKeyState() {
  // Not busy: a re-read changes nothing, and a key operation started
  // meanwhile supersedes it.
  const LatestRequest::Ticket ticket = keyJobs_.next();
  jobs_.start<KeyState>(
      Jobs::Lane::work,
      [store = keyStore_, owner = ownerText()](const JobToken&) { return readKeyState(store, owner); },
      [this, ticket](KeyState state) {
        if (keyJobs_.isLatest(ticket)) applyKeyState(state);
      },
      [this, ticket](const std::optional<std::string>& escaped) {
        if (escaped && keyJobs_.isLatest(ticket)) {
          setKeyReadFailed(true);
          setLastError(q(tessaly::PlatformWords::text("Could not read the Keychain: ") + *escaped));
        }
        // Known once the latest read has answered; a key operation that
        // superseded it reads again when it ends.
        if (keyJobs_.isLatest(ticket)) setKeyStateKnown(true);
      });
}

void BackupModel::setOwner(const QString& name) {
  const QString normalized = q(tessaly::ArchiveIdentity::normalize(name.toStdString()));
  if (normalized == owner_) return;
  owner_ = normalized;
  // A phrase staged for the previous owner must not be shown, copied or
  // saved under the new owner's name.
  setPendingRecoveryPhrase(QString());
  // The previous owner's key state must not be offered as this owner's
  // until the keyring has answered for them.
  setKeyStateKnown(false);
  Q_EMIT ownerChanged();
  refreshKeyState();
}

void BackupModel::createKey() {
  struct Created {
    std::optional<std::string> phrase;
    bool isNew = false;
    std::optional<bool> legacy;
    std::optional<std::string> error;
  };
  const std::string owner = ownerText();
  const std::string failure = "Could not create the encryption key: ";
  startKeyJob<Created>(
      QStringLiteral("Creating the encryption key…"),
      [owner, failure](const tessaly::OwnerKeyStore& store) {
        Created created;
        try {
          const tessaly::VorpKeychain::LoadedKey loaded = store.loadOrCreateOwnerKey(owner);
          created.phrase = tessaly::VorpKeyMaterial::recoveryString(loaded.key);
          created.isNew = loaded.isNew;
          created.legacy = store.hasLegacyMasterKey();
        } catch (const std::exception& e) {
          created.error = failure + description(e);
        }
        return created;
      },
      [this, owner](Created created) {
        if (created.phrase) {
          setPendingRecoveryPhrase(q(*created.phrase));
          setHasKey(true);
          setKeyReadFailed(false);
        }
        if (created.error) {
          setLastError(q(*created.error));
          return;
        }
        setHasLegacyKey(*created.legacy);
        if (!created.isNew) {
          setLastResult(q(owner + " already had an encryption key. This is that same key, " +
                          "not a new one, so anything already backed up stays readable."));
        } else if (*created.legacy) {
          setLastResult(q(tessaly::PlatformWords::text(
              "This is " + owner + "'s own key. Only " + owner + "'s Mac can read what it " +
              "seals from now on. Your earlier backup was made with the older shared " +
              "key, which is kept on this Mac so that backup stays readable.")));
        }
      },
      failure);
}

void BackupModel::showRecoveryKey() {
  // The phrase, or what to say instead.
  using Shown = std::variant<std::string, QString>;
  const std::string owner = ownerText();
  startKeyJob<Shown>(
      QStringLiteral("Reading the encryption key…"),
      [owner](const tessaly::OwnerKeyStore& store) -> Shown {
        try {
          const std::optional<tessaly::SymmetricKey> key = store.ownerKey(owner);
          if (!key) return q("There is no encryption key for " + owner + " yet.");
          return tessaly::VorpKeyMaterial::recoveryString(*key);
        } catch (const std::exception& e) {
          return q("Could not read the encryption key: " + description(e));
        }
      },
      [this](Shown shown) {
        if (const auto* phrase = std::get_if<std::string>(&shown))
          setPendingRecoveryPhrase(q(*phrase));
        else
          setLastError(std::get<QString>(shown));
      },
      "Could not read the encryption key: ");
}

void BackupModel::confirmRecoveryKeySaved() {
  const std::string owner = ownerText();
  const std::string failure = "Could not record that you saved the recovery key: ";
  // Why it could not be recorded; none once it is.
  using Failure = std::optional<std::string>;
  startKeyJob<Failure>(
      QStringLiteral("Recording that you saved the recovery key…"),
      [owner, failure](const tessaly::OwnerKeyStore& store) -> Failure {
        try {
          store.keychain().confirmRecoveryKeySaved(owner);
          return std::nullopt;
        } catch (const std::exception& e) {
          return failure + description(e);
        }
      },
      [this](Failure failed) {
        if (failed) {
          setLastError(q(*failed));
          return;
        }
        setPendingRecoveryPhrase(QString());
        setRecoveryConfirmed(true);
      },
      failure);
}

std::optional<std::string> BackupModel::restoreRefusal(const std::string& owner, const std::string& typed,
                                                       const std::vector<DestinationConfig>& destinations,
                                                       const DestinationBuilder& build,
                                                       const tessaly::RetryPolicy::Waiting& wait,
                                                       const tessaly::BackupDestination::CancelTest& stop) {
  std::optional<tessaly::SymmetricKey> key;
  try {
    key = tessaly::VorpKeyMaterial::key(typed);
  } catch (const std::exception&) {
    // A phrase that is no key: the restore itself says why.
    return std::nullopt;
  }
  // Every destination is asked, and a refusal at one is never outweighed by
  // a copy that opens at another. A verdict that rests only on copies no
  // record names (one may be another owner's whose record is missing) counts
  // only where no destination judged by the owner's own record or names:
  // such a copy opening never vouches for a key the owner's backup refuses
  // (nor one a destination that could not be asked might refuse), and one
  // not opening never refuses a key the owner's backup takes.
  std::optional<std::string> opensNone;
  std::optional<std::string> unclaimedOpensNone;
  std::optional<std::string> unchecked;
  bool opened = false;
  bool unclaimedOpened = false;
  // A destination turned off still holds what it holds: the owner's only
  // backup may lie there.
  for (const DestinationConfig& config : destinations) {
    const std::string name = DestinationKinds::displayName(config.kind);
    try {
      const DestinationPtr destination = build(config);
      const tessaly::RestoredKeyCheck::Finding found =
          tessaly::RestoredKeyCheck::examine(*destination, objectPrefix, owner, *key, stop, wait);
      switch (found.verdict) {
        case tessaly::RestoredKeyCheck::Verdict::opens:
          (found.onUnclaimedCopies ? unclaimedOpened : opened) = true;
          break;
        case tessaly::RestoredKeyCheck::Verdict::opensNone: {
          std::optional<std::string>& refused = found.onUnclaimedCopies ? unclaimedOpensNone : opensNone;
          if (!refused) refused = tessaly::RestoredKeyCheck::refusal(name);
          break;
        }
        case tessaly::RestoredKeyCheck::Verdict::nothingThere: break;
      }
    } catch (const std::exception& e) {
      if (stop()) return description(e);
      if (!unchecked) unchecked = tessaly::RestoredKeyCheck::uncheckedRefusal(name, description(e));
    }
  }
  if (opensNone) return opensNone;
  if (opened) return std::nullopt;
  if (unclaimedOpensNone) return unclaimedOpensNone;
  if (unchecked) return unchecked;
  return std::nullopt;
}

BackupModel::RestoreCheck BackupModel::restoreCheck(std::optional<JoiningDestination> joining) const {
  // Without the list there is no telling where the owner's backup lies, so
  // the key could not be checked against it.
  if (loadFailed_) {
    return [text = "your backup destination list at " + configPath_ +
                   " could not be read, so this key could not be checked against a backup there and was not "
                   "stored. Repair the file or move it aside, then restart Penwold."](
               const std::string&, const std::string&, const tessaly::BackupDestination::CancelTest&) {
      return std::optional<std::string>(text);
    };
  }
  std::vector<DestinationConfig> destinations = destinations_;
  if (joining) destinations.insert(destinations.begin(), joining->config);
  return [destinations = std::move(destinations), joining = std::move(joining), store = keyStore_,
          network = services_.network, adapter = services_.adapter,
          wait = waiting()](const std::string& owner, const std::string& typed,
                            const tessaly::BackupDestination::CancelTest& stop) {
    const DestinationBuilder build = [&](const DestinationConfig& config) {
      if (joining && config.id == joining->config.id)
        return buildDestination(config, joining->credentials.value_or(Credentials{}), network, adapter);
      return buildDestination(config, store.keychain(), network, adapter);
    };
    return restoreRefusal(owner, typed, destinations, build, wait, stop);
  };
}

void BackupModel::restoreKey(const QString& phrase) {
  const std::string owner = ownerText();
  const std::string failure = "That recovery key was not accepted: ";
  const RestoreCheck check = restoreCheck();
  // The key state, and the file a damaged key was kept in.
  struct Done {
    KeyState state;
    std::optional<std::string> keptFile;
    // How many keys the kept file can be read as: only one can be put back.
    size_t keptKeys = 1;
  };
  using Restored = std::variant<Done, std::string>;
  startKeyJob<Restored>(
      QStringLiteral("Restoring the encryption key…"),
      [owner, failure, typed = phrase.toStdString(),
       resumePath = tessaly::Path::join(tessaly::Path::parent(configPath_), "resume-state.json"),
       check](const tessaly::OwnerKeyStore& store, const JobToken& token) -> Restored {
        // Where the owner's backup lies, the key must open it before it is
        // stored: a phrase typed with one character wrong is still a key,
        // and every backup sealed with it would be one the paper cannot
        // open.
        if (const std::optional<std::string> refused = check(owner, typed, [&token] { return token.isCancelled(); }))
          return failure + *refused;
        std::optional<std::string> keptFile;
        size_t keptKeys = 1;
        try {
          // Refuses, changing nothing, when the owner is blank or already
          // holds a different key, another owner here holds this one, or the
          // stored one cannot be read; a damaged one is kept in a file first.
          const tessaly::OwnerKeyStore::Replacement done = store.restoreOwnerKey(owner, typed);
          keptFile = done.oldKeyFile;
          keptKeys = done.oldKeysReadable;
          // Uploads a backup left unfinished under the key the damaged item
          // held can never resume: the restored key vouches for them, so the
          // next backup aborts them instead of leaving them open and billed.
          tessaly::ReplacedKeyUploads::vouchAfterReplacement(resumePath, owner, std::nullopt, done);
        } catch (const std::exception& e) {
          return failure + description(e) + replaceWayOn(store, owner, typed);
        }
        return Done{readKeyState(store, owner), keptFile, keptKeys};
      },
      [this, owner](Restored restored) {
        if (const auto* failed = std::get_if<std::string>(&restored)) {
          setLastError(q(*failed));
          return;
        }
        const Done& done = std::get<Done>(restored);
        applyKeyState(done.state);
        std::string result = owner + "'s encryption key was restored. Backups made with that key " +
                             "are readable again. This does not unlock any other person's archive.";
        // The app takes a typed phrase only; the engine beside it reads the
        // kept bytes.
        if (done.keptFile) {
          result += " The damaged key that was stored was kept first, byte for byte, in " + *done.keptFile + ". ";
          if (done.keptKeys == 1)
            result += "To put it back: qxctl key-replace --owner " + tessaly::SealVerifier::shellQuoted(owner) +
                      " --recovery-file " + tessaly::SealVerifier::shellQuoted(*done.keptFile) + " --confirm";
          else if (done.keptKeys == 0)
            result += "It holds no key, so nothing can be put back from it.";
          else
            result += "It can be read as more than one key, so no key can be put back from it alone.";
        }
        setLastResult(q(result));
      },
      failure);
}

std::variant<tessaly::OwnerKeyring, std::string> BackupModel::keyringFor(const tessaly::OwnerKeyStore& store,
                                                                         const std::string& owner) {
  std::optional<tessaly::OwnerKeyring> keyring;
  try {
    keyring = store.existingKeyring(owner);
  } catch (const std::exception& e) {
    return "Could not read the encryption key: " + description(e);
  }
  if (!keyring) return "Create " + owner + "'s encryption key first.";
  if (!store.keychain().hasConfirmedRecoveryKey(owner))
    return "Save " + owner + "'s recovery key first. Without it, nobody " +
           "(including us) can ever read this backup again.";
  return *std::move(keyring);
}

// MARK: connection test, backup, shared status

void BackupModel::testConnection(const DestinationConfig& config) {
  if (isBusy_) return;
  setBusy(true);
  setLastError(QString());
  setLastResult(QString());
  const LatestRequest::Ticket ticket = destinationJobs_.next();
  const std::string name = DestinationKinds::displayName(config.kind);
  // The stored byte count, or what to say instead.
  struct Tested {
    int64_t storedBytes = 0;
    std::optional<std::string> error;
  };
  // The keyring is read (the key, the destination's credentials) in the job
  // too: a keyring that waits for an unlock never holds up the screen.
  jobs_.start<Tested>(
      Jobs::Lane::work,
      [store = keyStore_, owner = ownerText(), config, network = services_.network, adapter = services_.adapter,
       wait = waiting(), name](const JobToken& token) -> Tested {
        auto ready = keyringFor(store, owner);
        if (auto* refusal = std::get_if<std::string>(&ready)) return {0, *refusal};
        try {
          const DestinationPtr destination = buildDestination(config, store.keychain(), network, adapter);
          tessaly::BackupEngine engine(std::get<tessaly::OwnerKeyring>(ready).crypto(), destination, objectPrefix,
                                       std::nullopt, wait);
          engine.stopWhen([&token] { return token.isCancelled(); });
          const std::string key = "connection-test/" + tessaly::Uuid::make();
          const std::string text = connectionTestText;
          const std::vector<uint8_t> plaintext(text.begin(), text.end());
          const tessaly::UploadReceipt receipt = engine.upload(key, plaintext, true);
          engine.deleteOwnObject(key);
          return {static_cast<int64_t>(receipt.storedBytes), std::nullopt};
        } catch (const std::exception& e) {
          return {0, name + " did not work: " + description(e)};
        }
      },
      [this, ticket, config, name](Tested tested) {
        if (!destinationJobs_.isLatest(ticket)) return;
        if (tested.error) {
          setLastError(q(*tested.error));
          return;
        }
        setLastResult(q(name + " works. " + "Wrote " + std::to_string(tested.storedBytes) +
                        " encrypted bytes, read them back, " + "confirmed they decrypt, and removed the test object."));
        // The destination works; it holds no copy yet because of that.
        markTested(config);
      },
      [this, ticket, name](const std::optional<std::string>& escaped) {
        if (destinationJobs_.isLatest(ticket) && escaped) setLastError(q(name + " did not work: " + *escaped));
        setBusy(false);
      });
}

void BackupModel::backUp(const QString& owner, const QString& vorpPath, const DestinationConfig& config) {
  if (isBusy_) return;
  const std::string requested = tessaly::ArchiveIdentity::normalize(owner.toStdString());
  const std::string own = ownerText();
  if (requested != own) {
    setLastError(
        q(tessaly::PlatformWords::text("This Mac holds the key for " + own + ", not " + requested + ". " + "Back up " +
                                       requested + "'s archive from " + requested + "'s own Mac, so it is " +
                                       "sealed with their key and stays readable only by them.")));
    return;
  }
  if (isArchiving_ && isArchiving_()) {
    // A copy taken while a run writes would miss what the run is adding.
    setLastError(
        QStringLiteral("An archiving run is in progress. Back up when it has finished, so the copy "
                       "holds everything it archived."));
    return;
  }
  const std::string path = vorpPath.toStdString();
  setBusy(true);
  setLastError(QString());
  setLastResult(QString());
  setProgressFraction(0);
  setProgressText(QStringLiteral("Preparing…"));
  const LatestRequest::Ticket ticket = destinationJobs_.next();
  const std::string name = DestinationKinds::displayName(config.kind);
  // A failure whose own words say that the next backup starts over is not
  // told that restarting resumes.
  const auto failureText = [name](const std::string& text, bool startsOver = false) {
    if (startsOver) return q("Backup to " + name + " failed: " + text + ".");
    return q("Backup to " + name + " failed: " +
             thenSentence(text, "Anything already uploaded is kept, so restarting resumes rather than starting over."));
  };

  const tessaly::RetryPolicy::Waiting wait = waiting();
  const std::string resumePath = tessaly::Path::join(tessaly::Path::parent(configPath_), "resume-state.json");
  const std::shared_ptr<Clock> clock = services_.clock;
  // What the upload ends with: the receipt and a warning, the failure, or
  // why it did not start (said as it is).
  struct Uploaded {
    std::optional<tessaly::UploadReceipt> receipt;
    std::optional<std::string> warning;
    std::string failure;
    std::optional<std::string> refusal;
    bool startsOver = false;
    // Copies of other archives moved aside before this one was stored.
    std::vector<tessaly::ArchiveBackup::KeptCopy> kept;
    // What had become of the copy this computer stored before.
    std::string before;
  };
  // Progress is only posted: the upload never waits for the screen. A
  // report that arrives after the result is dropped (the job is no longer
  // busy then).
  const auto report = jobs_.sink<tessaly::BackupProgress>([this, ticket](const tessaly::BackupProgress& p) {
    // A stopping backup keeps saying that it stops.
    if (!destinationJobs_.isLatest(ticket) || !isBusy_ || backupJob_.isCancelled()) return;
    setProgressFraction(
        p.totalBytes >= 1 ? std::min(static_cast<double>(p.bytesSent) / static_cast<double>(p.totalBytes), 1.0) : 0.0);
    setProgressText(p.partsTotal >= 1
                        ? q("Uploading part " + std::to_string(p.partsDone) + " of " + std::to_string(p.partsTotal))
                        : QStringLiteral("Uploading…"));
  });
  setBackingUp(true);
  backupJob_ = jobs_.start<Uploaded>(
      Jobs::Lane::work,
      [store = keyStore_, config, network = services_.network, adapter = services_.adapter, wait, resumePath, clock,
       requested, path, report](const JobToken& token) {
        // The keyring is read (the key, the destination's credentials) here,
        // off the main thread, in the order the checks were always made.
        auto ready = keyringFor(store, requested);
        if (auto* refusal = std::get_if<std::string>(&ready)) return Uploaded{std::nullopt, std::nullopt, {}, *refusal};
        if (!tessaly::FileSystem::exists(path))
          return Uploaded{
              std::nullopt, std::nullopt, {}, "There is no vorp for " + requested + " yet. Run a scan first."};
        DestinationPtr destination;
        try {
          destination = buildDestination(config, store.keychain(), network, adapter);
        } catch (const std::exception& e) {
          // No destination, so no failure record can be published either.
          return Uploaded{std::nullopt, std::nullopt, description(e), std::nullopt};
        }
        const tessaly::VorpCrypto crypto = std::get<tessaly::OwnerKeyring>(ready).crypto();
        // A cancelled job (the app quits) stops the upload after the part just
        // stored, so the next backup resumes from there.
        const tessaly::BackupDestination::ProgressCallback progress = [&token,
                                                                       &report](const tessaly::BackupProgress& p) {
          report(p);
          if (token.isCancelled()) throw tessaly::BackupError::cancelled();
        };
        // Stopped before anything was sent: nothing to wait for.
        if (token.isCancelled()) return Uploaded{std::nullopt, std::nullopt, "cancelled", std::nullopt};
        std::unique_ptr<tessaly::BackupEngine> engine;
        std::optional<tessaly::ArchiveBackup> backup;
        try {
          engine = std::make_unique<tessaly::BackupEngine>(crypto, destination, objectPrefix, resumePath, wait,
                                                           [clock] { return clock->now(); });
          // The snapshot, the comparison with a kept one, a single put and
          // the read-back stop within a part too.
          engine->stopWhen([&token] { return token.isCancelled(); });
          // The engine's rule decides what lies under the owner's name: a
          // copy of another archive is kept aside first, and the record
          // names this one.
          backup.emplace(*engine, requested, wait, [clock] { return clock->now(); });
          // A snapshot of the database, never the live file: the archive runs
          // in WAL mode and may be written meanwhile.
          tessaly::ArchiveBackup::Outcome outcome = backup->run(path, progress);
          std::optional<std::string> warning;
          if (!outcome.recordPublished)
            warning = tessaly::PlatformWords::text(
                "The backup itself is fine, but this Mac could not update the shared status record, so anyone "
                "watching the destination will see it as quiet.");
          return Uploaded{outcome.receipt, warning, {}, std::nullopt, false, std::move(outcome.kept),
                          outcome.before.sentence(DestinationKinds::displayName(config.kind))};
        } catch (const std::exception& e) {
          const std::string text = description(e);
          // Stopped because the app quits: what is stored stays for the next
          // backup to resume, and nothing is reported to the destination.
          if (token.isCancelled()) return Uploaded{std::nullopt, std::nullopt, text, std::nullopt};
          try {
            if (backup) backup->publishFailure("backup did not complete", clock->now());
          } catch (const std::exception&) {
            // The failure itself is what the user must see.
          }
          const auto* backupError = dynamic_cast<const tessaly::BackupError*>(&e);
          return Uploaded{std::nullopt, std::nullopt, text, std::nullopt, backupError && backupError->startsOver()};
        }
      },
      [this, ticket, config, name, requested, failureText](Uploaded uploaded) {
        if (!destinationJobs_.isLatest(ticket)) return;
        if (uploaded.refusal) {
          setLastError(q(*uploaded.refusal));
          return;
        }
        if (!uploaded.receipt) {
          setLastError(failureText(uploaded.failure, uploaded.startsOver));
          return;
        }
        const tessaly::UploadReceipt& receipt = *uploaded.receipt;
        std::string text = requested + "'s archive is backed up to " + name + ", encrypted" +
                           (receipt.verified() ? " and verified." : " (NOT verified).") +
                           (receipt.resumed ? " Resumed from a previous interrupted upload." : "");
        if (!uploaded.before.empty()) text += " " + uploaded.before;
        for (const auto& kept : uploaded.kept) text += " " + tessaly::ArchiveBackup::keptSentence(kept, requested, name);
        if (uploaded.warning) text += " " + *uploaded.warning;
        setLastResult(q(text));
        // This archive's copy lies there again.
        if (copyNotes_.erase(config.id) > 0) {
          copyChecks_.next();
          Q_EMIT copyNotesChanged();
        }
        // Only a copy read back in full counts as current; it is as current
        // as the snapshot it holds.
        if (receipt.verified()) markVerified(config, receipt.snapshotAt);
      },
      [this, ticket, failureText](const std::optional<std::string>& escaped) {
        if (destinationJobs_.isLatest(ticket)) {
          if (escaped) setLastError(failureText(*escaped));
          setProgressText(QString());
        }
        setBusy(false);
        setBackingUp(false);
      });
}

void BackupModel::stopBackup() {
  if (!backingUp_) return;
  backupJob_.cancel();
  setProgressText(QString::fromUtf8(stoppingText));
}

void BackupModel::loadSharedStatus(const DestinationConfig& config, const std::vector<std::string>& owners,
                                   const std::optional<std::string>& thisArchive) {
  if (owners.empty()) {
    statusReads_.dropAll();
    hostHealth_.clear();
    hostHealthDestinationID_ = QString();
    thisArchiveID_.reset();
    thisArchiveHeads_.clear();
    Q_EMIT hostHealthChanged();
    return;
  }
  const std::string name = DestinationKinds::displayName(config.kind);
  const LatestRequest::Ticket ticket = statusReads_.next();
  const tessaly::RetryPolicy::Waiting wait = waiting();
  struct Read {
    std::vector<tessaly::HostAdmin::Entry> entries;
    std::optional<std::string> thisArchiveID;
    std::vector<std::string> thisArchiveHeads;
  };
  jobs_.start<Read>(
      Jobs::Lane::work,
      [owners, config, keychain = keychain_, network = services_.network, adapter = services_.adapter, wait,
       thisArchive](const JobToken& token) {
        // The credentials are read here too; a failure ends the job with
        // its text.
        const DestinationPtr destination = buildDestination(config, keychain, network, adapter);
        tessaly::HostAdmin admin(tessaly::HostView{owners, objectPrefix}, destination, wait);
        Read read{admin.healthForAll([&token] { return token.isCancelled(); }), std::nullopt, {}};
        // Which archive this computer backs up, and which copies its folder
        // stored, so that a record naming another computer's (or a copied
        // folder's of the same archive) is not taken for this one's.
        if (thisArchive) {
          read.thisArchiveID = tessaly::ArchiveInfo::archiveID(*thisArchive);
          read.thisArchiveHeads = tessaly::BackupLineage::storedUnder(*thisArchive, "").heads;
        }
        return read;
      },
      [this, ticket, id = config.id](Read read) {
        // A later read (of this destination or another) has taken over.
        if (!statusReads_.isLatest(ticket)) return;
        hostHealth_ = std::move(read.entries);
        hostHealthDestinationID_ = q(id);
        thisArchiveID_ = std::move(read.thisArchiveID);
        thisArchiveHeads_ = std::move(read.thisArchiveHeads);
        Q_EMIT hostHealthChanged();
      },
      [this, name](const std::optional<std::string>& escaped) {
        if (escaped) setLastError(q("Could not read the shared status for " + name + ": " + *escaped));
      });
}

}  // namespace penwold
