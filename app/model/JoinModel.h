#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/SecretStore.h"
#include "app/model/BackupModel.h"
#include "app/model/DestinationConfig.h"
#include "app/model/Jobs.h"
#include "app/model/JoinStage.h"
#include "app/model/LatestRequest.h"
#include "backup/LinkCode.h"
#include "backup/OwnerKeyStore.h"
#include "backup/VorpKeychain.h"

namespace penwold {

class UserInfo;

// Both ends of linking a Mac to a shared backup destination. On the joining
// Mac: a pasted link code becomes a plan, and a confirmed plan stores the
// destination, the key (when the plan restores it) and the archive owner. On
// the sharing Mac: the link code of one destination. A code is a secret: it
// lives only in pastedCode and generatedCode, never in a file, and the
// pasted one is cleared once joined. Main thread only; the keyring calls of
// a join and of a link code run as jobs on the work pool, so the screen is
// painted while the keyring answers.
class JoinModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString pastedCode READ pastedCode WRITE setPastedCode NOTIFY pastedCodeChanged)
  Q_PROPERTY(penwold::JoinStage stage READ stage NOTIFY stageChanged)
  Q_PROPERTY(QString chosenFolder READ chosenFolder WRITE setChosenFolder NOTIFY chosenFolderChanged)
  Q_PROPERTY(QString generatedCode READ generatedCode NOTIFY generatedCodeChanged)
  Q_PROPERTY(QString generateError READ generateError NOTIFY generateErrorChanged)
  Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY isGeneratingChanged)

 public:
  // `service`: the app identifier, the secret store's service.
  // `keepFolder`: where replaced and damaged keys are kept (the backup
  // model's); a key kept there for another owner is not shared in a code.
  JoinModel(std::shared_ptr<tessaly::SecretStore> secrets, std::string service, std::shared_ptr<UserInfo> user,
            std::shared_ptr<Executor> executor, std::optional<std::string> keepFolder = std::nullopt,
            QObject* parent = nullptr);

  static constexpr const char* restoringText = "Restoring the archive's encryption key…";
  static constexpr const char* connectingText = "Connecting to the shared storage…";
  ~JoinModel() override;

  QString pastedCode() const { return pastedCode_; }
  void setPastedCode(const QString& code);
  const JoinStage& stage() const { return stage_; }
  QString chosenFolder() const { return chosenFolder_; }
  void setChosenFolder(const QString& folder);
  // Null texts mean none.
  QString generatedCode() const { return generatedCode_; }
  QString generateError() const { return generateError_; }
  // A link code is being built (the keyring has not answered yet).
  bool isGenerating() const { return isGenerating_; }
  // Forgets the code (or the error) the link sheet showed.
  void clearLinkCodeResult();

  void reset();
  void checkLinkCode(const std::vector<std::string>& existingOwners);
  // Starts the join of a confirmed plan: the stage is working at once and
  // becomes joined or failed when the keyring has answered. `backup` must
  // outlive the join (a join that finds it gone fails). The joined owner
  // becomes the per-user default "archiveOwner" through `setArchiveOwner`.
  void confirmJoin(const tessaly::JoinPlan& plan, std::function<void(const std::string&)> setArchiveOwner,
                   BackupModel& backup);
  // Reads the owner's key and the destination's credentials in the
  // background; generatedCode or generateError is set when they are read.
  void generateLinkCode(const DestinationConfig& config, const std::string& owner);

  static std::optional<std::string> r2Endpoint(const DestinationConfig& config,
                                               const std::optional<tessaly::VorpKeychain::DestinationCredentials>& c);
  // The R2 account id in an endpoint whose host is the account id followed
  // by the R2 host suffix; none for any other endpoint.
  static std::optional<std::string> r2AccountID(const std::optional<std::string>& endpoint);
  // The plan's sentences as shown: a plan that does not restore the code's
  // key (the code was not made for the owner this Mac archives as) says so
  // in its second sentence: a new archive gets a key of its own, and an
  // existing one keeps its own.
  static std::vector<std::string> whatWillHappen(const tessaly::JoinPlan& plan);

 Q_SIGNALS:
  void pastedCodeChanged();
  void stageChanged();
  void chosenFolderChanged();
  void generatedCodeChanged();
  void generateErrorChanged();
  void isGeneratingChanged();

 private:
  // What the join's job wrote to the keyring, so a refused join takes it
  // back, or why it stopped.
  struct KeyringWrites {
    bool keyStored = false;
    // The key the join stored: an undo takes away only that key.
    std::optional<tessaly::SymmetricKey> storedKey;
    bool markerStored = false;
    bool credentialsStored = false;
    // The text of a failed join, and the backup model's error for it.
    std::optional<std::string> failure;
    std::optional<std::string> storageError;
  };
  // Any thread: the join's keyring writes, through the caller's copies; a
  // join cancelled after the key was restored takes the key back. A key is
  // restored only when `check` (the backup model's, over its destinations
  // and the one joining) finds no reason against it.
  static KeyringWrites storeInKeyring(
      const tessaly::OwnerKeyStore& keyStore, const tessaly::JoinPlan& plan, const std::string& phrase,
      const std::string& destinationID,
      const std::optional<tessaly::VorpKeychain::DestinationCredentials>& credentials,
      const BackupModel::RestoreCheck& check, const std::function<void(const std::string&)>& stageText,
      const JobToken& token);
  static void undoKeyringWrites(const tessaly::OwnerKeyStore& keyStore, const std::string& owner,
                                const std::string& destinationID, const KeyringWrites& writes);
  // Main thread, after the job: the record, the owner, the joined stage.
  void finishJoin(const tessaly::JoinPlan& plan, const DestinationConfig& record, const KeyringWrites& writes,
                  const std::function<void(const std::string&)>& setArchiveOwner, const QPointer<BackupModel>& backup);
  void setStage(JoinStage stage);
  void setGeneratedCode(const QString& code);
  void setGenerateError(const QString& text);
  void setGenerating(bool value);
  // A built link code, or why there is none.
  struct LinkCodeOutcome {
    std::optional<std::string> code;
    std::string error;
  };
  // Any thread: the link code of `config` for `owner`, read through the
  // caller's copy of the key store; `failure` leads the text of a failed read.
  static LinkCodeOutcome buildLinkCode(const tessaly::OwnerKeyStore& keyStore, const DestinationConfig& config,
                                       const std::string& owner, const std::string& failure);

  std::shared_ptr<tessaly::SecretStore> secrets_;
  tessaly::OwnerKeyStore keyStore_;
  std::shared_ptr<UserInfo> user_;
  QString pastedCode_;
  JoinStage stage_;
  QString chosenFolder_;
  QString generatedCode_;
  QString generateError_;
  bool isGenerating_ = false;
  // Only the latest link code asked for is shown; clearing the result drops
  // them all, so a late code is never shown.
  LatestRequest linkCodes_;
  // The payload decoded when the plan was made: the join carries out that
  // plan with that payload, whatever the text field holds by then.
  std::optional<tessaly::LinkCode::Payload> checked_;
  // The join's keyring work; destroying the model drops its results.
  Jobs jobs_;
};

}  // namespace penwold
