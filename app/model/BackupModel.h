#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/SecretStore.h"
#include "app/model/DestinationConfig.h"
#include "app/model/Jobs.h"
#include "app/model/LatestRequest.h"
#include "backup/BackupDestination.h"
#include "backup/HostAdmin.h"
#include "backup/HttpSession.h"
#include "backup/OwnerKeyStore.h"
#include "backup/OwnerKeyring.h"
#include "backup/RetryPolicy.h"
#include "backup/VorpKeychain.h"

namespace penwold {

class Clock;
class Executor;

// The app's model of off-site copies: the destination list (destinations.json
// in the settings folder, never holding a secret), the owner's key and its
// recovery phrase, the connection test, the backup run and the shared health
// status of a destination. Lives on the main thread; every keyring round
// trip (the key state and key operations, storing or removing a
// destination's credentials, the protection notes), the test, the backup and
// the status read run as jobs on the work pool and post each result back, and
// a result that a later operation has superseded is dropped. While a key
// operation, a change of the list, a test or a backup runs, isBusy is set and
// progressText says what is being done.
// Failures never throw to the screens: they become a sentence in lastError.
class BackupModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(std::vector<penwold::DestinationConfig> destinations READ destinations NOTIFY destinationsChanged)
  Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
  Q_PROPERTY(QString lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
  Q_PROPERTY(QString lastResult READ lastResult NOTIFY lastResultChanged)
  Q_PROPERTY(QString progressText READ progressText NOTIFY progressTextChanged)
  Q_PROPERTY(double progressFraction READ progressFraction NOTIFY progressFractionChanged)
  Q_PROPERTY(bool hasKey READ hasKey NOTIFY hasKeyChanged)
  Q_PROPERTY(bool recoveryConfirmed READ recoveryConfirmed NOTIFY recoveryConfirmedChanged)
  Q_PROPERTY(QString pendingRecoveryPhrase READ pendingRecoveryPhrase NOTIFY pendingRecoveryPhraseChanged)
  Q_PROPERTY(bool hasLegacyKey READ hasLegacyKey NOTIFY hasLegacyKeyChanged)
  Q_PROPERTY(bool isKeyStateKnown READ isKeyStateKnown NOTIFY keyStateKnownChanged)
  Q_PROPERTY(bool keyReadFailed READ keyReadFailed NOTIFY keyReadFailedChanged)
  Q_PROPERTY(bool isBackingUp READ isBackingUp NOTIFY isBackingUpChanged)
  Q_PROPERTY(QString owner READ owner NOTIFY ownerChanged)
  Q_PROPERTY(std::vector<tessaly::HostAdmin::Entry> hostHealth READ hostHealth NOTIFY hostHealthChanged)
  Q_PROPERTY(QString hostHealthDestinationID READ hostHealthDestinationID NOTIFY hostHealthChanged)
  Q_PROPERTY(penwold::BackupModel::ProtectionNotes protectionNotes READ protectionNotes NOTIFY protectionNotesChanged)

 public:
  using Credentials = tessaly::VorpKeychain::DestinationCredentials;
  using DestinationPtr = std::shared_ptr<const tessaly::BackupDestination>;
  // A protection note by destination id.
  using ProtectionNotes = std::map<std::string, std::string>;
  // Lets a test put a wrapper around (or in place of) a destination built
  // from a record: a fault-injecting one, one with a smaller single-put
  // limit, or an S3 bucket on a loopback server. The program passes none.
  using DestinationAdapter = std::function<DestinationPtr(DestinationPtr, const DestinationConfig&)>;

  struct Services {
    std::shared_ptr<Executor> executor;
    std::shared_ptr<tessaly::SecretStore> secrets;
    std::shared_ptr<Clock> clock;
    // The secret store's service: the app identifier, shared with qxctl.
    std::string service;
    // The one network client of every cloud destination.
    std::shared_ptr<tessaly::HttpSession> network;
    DestinationAdapter adapter;
    // Waits between retries of the engine and the health publisher.
    std::optional<tessaly::RetryPolicy::Waiting> waiting;
    // The lock of every key write of this user: the program names
    // PlatformPaths::ownerKeysLock(), the one qxctl holds, in the user's
    // runtime folder. None: no file lock, only this process's key writes wait
    // for each other, for a secret store no other process reaches (an
    // in-memory one); a lock of this model's own would order nothing with
    // the other programs writing the user's keyring.
    std::optional<std::string> keyLock;
  };

  // Object prefix on every destination.
  static constexpr const char* objectPrefix = "tessaly";
  // What the connection test writes, reads back and removes.
  static constexpr const char* connectionTestText = "Penwold connection test. Synthetic data.";
  // What a destination whose credentials the keyring did not take says;
  // the join, which stores a destination's credentials itself, says the same.
  static std::string credentialsNotStoredText(const std::string& reason);

  // Loads destinations.json from `settingsFolder` and starts reading the key
  // state of `owner` (normalised as archive owners are).
  BackupModel(const std::string& settingsFolder, const std::string& owner, Services services,
              QObject* parent = nullptr);
  ~BackupModel() override;

  const std::vector<DestinationConfig>& destinations() const { return destinations_; }
  bool isBusy() const { return isBusy_; }
  // A null text means none.
  QString lastError() const { return lastError_; }
  QString lastResult() const { return lastResult_; }
  QString progressText() const { return progressText_; }
  double progressFraction() const { return progressFraction_; }
  bool hasKey() const { return hasKey_; }
  bool recoveryConfirmed() const { return recoveryConfirmed_; }
  QString pendingRecoveryPhrase() const { return pendingRecoveryPhrase_; }
  bool hasLegacyKey() const { return hasLegacyKey_; }
  // False until the keyring has first answered for the owner (read in the
  // background when the model is made): until then hasKey and
  // recoveryConfirmed say nothing.
  bool isKeyStateKnown() const { return keyStateKnown_; }
  // The last read of the owner's key failed (the keyring is locked, not
  // running, or holds a damaged key): a key may exist that this model
  // cannot see, so none must be created until a read succeeds.
  bool keyReadFailed() const { return keyReadFailed_; }
  // A backup (the upload and what follows it) is running.
  bool isBackingUp() const { return backingUp_; }
  QString owner() const { return owner_; }
  // The health records of the last shared-status read, and the id of the
  // destination they were read from (null when none was read).
  const std::vector<tessaly::HostAdmin::Entry>& hostHealth() const { return hostHealth_; }
  QString hostHealthDestinationID() const { return hostHealthDestinationID_; }
  // The identity of this computer's archive, read with the shared status;
  // none when none was given or it could not be read.
  const std::optional<std::string>& thisArchiveID() const { return thisArchiveID_; }
  // The copies that archive's folder recorded storing, read with it.
  const std::vector<std::string>& thisArchiveHeads() const { return thisArchiveHeads_; }
  // Each listed destination's protection note by id, read in the background
  // whenever the list changes (building a destination reads its
  // credentials); a destination that cannot be built has none.
  const ProtectionNotes& protectionNotes() const { return protectionNotes_; }
  // By destination id, where the copy this computer stored there last is
  // no longer there (another backup stored over it without keeping it, or
  // it was removed), or where this archive has stored none (a new archive,
  // or one chosen since), the core's sentence that says so; such a
  // destination is not current until this archive stores again.
  using CopyNotes = std::map<std::string, std::string>;
  const CopyNotes& copyNotes() const { return copyNotes_; }
  // Asks every enabled, verified destination in the background whether it
  // still holds the copy the owner's archive at `path` stored there last.
  void checkCopies(const std::string& path);
  std::optional<std::string> protectionNote(const std::string& destinationID) const;

  const std::string& configPath() const { return configPath_; }
  bool loadFailed() const { return loadFailed_; }
  const tessaly::VorpKeychain& keychain() const { return keychain_; }
  // The owner keys over this model's keyring, written under the settings
  // folder's key lock.
  const tessaly::OwnerKeyStore& keyStore() const { return keyStore_; }

  // Why the destination list cannot be changed now (destinations.json
  // exists but could not be read); none when it can.
  std::optional<QString> listChangeRefusal() const;

  // The recovery panel reports a failed save of the recovery file here.
  void setLastError(const QString& text);

  // A backup is refused while this answers true (an archiving run is
  // writing the archive). The app shell hands in the application model's
  // run state.
  void setArchivingRunCheck(std::function<bool()> isRunning);

  // destinations.json
  void loadDestinations();
  bool saveDestinations();
  // Both write the keyring (credentials stored, or removed) in a job and
  // change the list when it has answered; busy meanwhile. A destination
  // without credentials is added at once.
  void addDestination(const DestinationConfig& config, const std::optional<Credentials>& credentials);
  void removeDestination(const DestinationConfig& config);
  // The record alone out of the list and the file; its credentials are
  // the caller's to remove.
  void removeRecord(const DestinationConfig& config);
  // A completed, verified backup: the destination holds a current copy,
  // as of `copyTakenAt` (the snapshot it holds), else now.
  void markVerified(const DestinationConfig& config, std::optional<tessaly::TimePoint> copyTakenAt = std::nullopt);
  // A successful connection test: recorded on its own, never as a copy.
  void markTested(const DestinationConfig& config);

  // The owner's key and recovery phrase. Each runs in the background and
  // publishes when the keyring has answered; a key operation started while
  // the model is busy is ignored.
  void refreshKeyState();
  void setOwner(const QString& name);
  void createKey();
  void showRecoveryKey();
  void confirmRecoveryKeySaved();
  void restoreKey(const QString& phrase);
  // Any thread: why the key `typed` stands for must not be stored as the
  // owner's, asked of every destination in `destinations`, turned off or
  // not (built with `build`): where one holds the owner's backup and none opens with
  // the key, that one's refusal, whatever another opens; where one could not
  // be asked and none opened, that one's. A copy that no record names and
  // the key does not name as the owner's weighs only where no destination
  // judged by the owner's record or names: it opening vouches for nothing
  // another destination refuses or could not be asked about. None when a
  // copy opens and no destination refuses, when no destination holds
  // anything of the owner's, or when `typed` is no key (the restore says
  // why).
  using DestinationBuilder = std::function<DestinationPtr(const DestinationConfig&)>;
  static std::optional<std::string> restoreRefusal(const std::string& owner, const std::string& typed,
                                                   const std::vector<DestinationConfig>& destinations,
                                                   const DestinationBuilder& build,
                                                   const tessaly::RetryPolicy::Waiting& wait,
                                                   const tessaly::BackupDestination::CancelTest& stop);
  // A destination about to join the list, with the credentials it will be
  // stored with.
  struct JoiningDestination {
    DestinationConfig config;
    std::optional<Credentials> credentials;
  };
  // Why the key `typed` stands for must not be stored as `owner`'s, asked
  // on any thread with the caller's stop: restoreRefusal over the list as
  // it is now, and `joining` (asked first); or the sentence that says the
  // list could not be read.
  using RestoreCheck = std::function<std::optional<std::string>(
      const std::string& owner, const std::string& typed, const tessaly::BackupDestination::CancelTest& stop)>;
  RestoreCheck restoreCheck(std::optional<JoiningDestination> joining = std::nullopt) const;
  // Any thread: the owner's keyring when backups may use it (a key whose
  // recovery phrase was saved), else the sentence that says why not.
  static std::variant<tessaly::OwnerKeyring, std::string> keyringFor(const tessaly::OwnerKeyStore& store,
                                                                     const std::string& owner);
  // Any thread: a usable destination from a stored record and its
  // credentials, read through `keychain`; throws
  // BackupError::notConfigured naming what is missing, and passes secret
  // store and factory failures on.
  static DestinationPtr buildDestination(const DestinationConfig& config, const tessaly::VorpKeychain& keychain,
                                         const std::shared_ptr<tessaly::HttpSession>& network,
                                         const DestinationAdapter& adapter);
  // The same with the credentials given (none stored yet).
  static DestinationPtr buildDestination(const DestinationConfig& config, const Credentials& credentials,
                                         const std::shared_ptr<tessaly::HttpSession>& network,
                                         const DestinationAdapter& adapter);

  // Talking to a destination.
  void testConnection(const DestinationConfig& config);
  void backUp(const QString& owner, const QString& vorpPath, const DestinationConfig& config);
  // Stops a running backup after the part it is storing, copying or reading
  // back (the app quits): what is stored stays for the next backup to resume
  // or start over from, and nothing is published. Says so in progressText
  // until the backup has ended.
  void stopBackup();
  static constexpr const char* stoppingText = "Stopping once the part being uploaded is stored…";
  // Reads every owner's health record at the destination and, given
  // `thisArchive` (this computer's archive of the owner), that archive's
  // identity, published with them.
  void loadSharedStatus(const DestinationConfig& config, const std::vector<std::string>& owners,
                        const std::optional<std::string>& thisArchive = std::nullopt);

 Q_SIGNALS:
  void destinationsChanged();
  void isBusyChanged();
  void lastErrorChanged();
  void lastResultChanged();
  void progressTextChanged();
  void progressFractionChanged();
  void hasKeyChanged();
  void recoveryConfirmedChanged();
  void pendingRecoveryPhraseChanged();
  void hasLegacyKeyChanged();
  void keyStateKnownChanged();
  void keyReadFailedChanged();
  void isBackingUpChanged();
  void ownerChanged();
  void hostHealthChanged();
  void protectionNotesChanged();
  void copyNotesChanged();

 private:
  // What the secret store holds for an owner.
  struct KeyState {
    bool hasKey = false;
    bool hasLegacyKey = false;
    bool recoveryConfirmed = false;
    // Why the key could not be read.
    std::optional<std::string> error;
  };
  // Any thread: the store's copy is the caller's.
  static KeyState readKeyState(const tessaly::OwnerKeyStore& store, const std::string& owner);
  void applyKeyState(const KeyState& state);
  void setKeyStateKnown(bool known);
  void setKeyReadFailed(bool failed);
  void setBackingUp(bool value);
  // Runs a key operation as a job (see the definition); `failure` leads
  // the text of an error that escapes `work`.
  template <typename T>
  void startKeyJob(const QString& working, std::function<T(const tessaly::OwnerKeyStore&)> work,
                   std::function<void(T)> publish, std::string failure);
  // The same for work that talks to a destination and takes the job's stop.
  template <typename T>
  void startKeyJob(const QString& working, std::function<T(const tessaly::OwnerKeyStore&, const JobToken&)> work,
                   std::function<void(T)> publish, std::string failure);
  // Runs a keyring write of a destination change as a job (see the
  // definition).
  template <typename T>
  void startListJob(const QString& working, std::function<T(const JobToken&)> work, std::function<void(T)> publish,
                    Jobs::Finish finish);
  void appendRecord(const DestinationConfig& config);

  void setBusy(bool value);
  void setLastResult(const QString& text);
  void setProgressText(const QString& text);
  void setProgressFraction(double value);
  void setHasKey(bool value);
  void setRecoveryConfirmed(bool value);
  void setPendingRecoveryPhrase(const QString& phrase);
  void setHasLegacyKey(bool value);
  void setDestinations(std::vector<DestinationConfig> list);
  // Reads the protection notes of the list again, in a job.
  void refreshProtectionNotes();
  void stamp(const DestinationConfig& config, std::optional<tessaly::TimePoint> DestinationConfig::*field,
             std::optional<tessaly::TimePoint> at = std::nullopt);
  // Refuses a change of the list while destinations.json is unreadable.
  bool refuseChangeWhileUnreadable();
  tessaly::RetryPolicy::Waiting waiting() const;
  std::string ownerText() const { return owner_.toStdString(); }

  Services services_;
  tessaly::VorpKeychain keychain_;
  tessaly::OwnerKeyStore keyStore_;
  std::string configPath_;
  bool loadFailed_ = false;
  std::function<bool()> isArchiving_;

  std::vector<DestinationConfig> destinations_;
  bool isBusy_ = false;
  // The busy jobs running now.
  int busyJobs_ = 0;
  QString lastError_;
  QString lastResult_;
  QString progressText_;
  double progressFraction_ = 0;
  bool hasKey_ = false;
  bool recoveryConfirmed_ = false;
  QString pendingRecoveryPhrase_;
  bool hasLegacyKey_ = false;
  bool keyStateKnown_ = false;
  bool keyReadFailed_ = false;
  // What the last failed read of the key state said.
  QString keyReadError_;
  bool backingUp_ = false;
  // The running backup's job, to stop it.
  JobToken backupJob_;
  QString owner_;
  std::vector<tessaly::HostAdmin::Entry> hostHealth_;
  QString hostHealthDestinationID_;
  std::optional<std::string> thisArchiveID_;
  std::vector<std::string> thisArchiveHeads_;
  ProtectionNotes protectionNotes_;
  CopyNotes copyNotes_;
  LatestRequest copyChecks_;

  // Only the latest of each kind is shown: a posted result or progress
  // report of a test or backup a later one overtook is dropped, and so is
  // one of an older shared-status read, key operation or re-read of the key
  // state, or read of the protection notes.
  LatestRequest destinationJobs_;
  LatestRequest statusReads_;
  LatestRequest keyJobs_;
  LatestRequest notesReads_;

  // Every background job of this model; destroying the model cancels them
  // (an upload stops after the part it is storing) and drops their results.
  Jobs jobs_;
};

}  // namespace penwold
