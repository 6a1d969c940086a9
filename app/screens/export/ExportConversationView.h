#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "app/model/AppEnvironment.h"
#include "app/model/ProofModel.h"
#include "proof/ExportFormat.h"
#include "store/VorpStore.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace penwold {

class ReadingModel;
class SymbolLabel;

// The sheet that exports one conversation as JSON, CSV or PDF with a seal
// beside it, then shows what was written and whether the seal is anchored.
// The export runs in the model, off the main thread; closing the sheet
// meanwhile lets it finish and drops only its outcome.
class ExportConversationView final : public QDialog {
  Q_OBJECT

 public:
  ExportConversationView(ProofModel& proof, ReadingModel& reading, const AppEnvironment& env, std::string owner,
                         tessaly::VorpStore::ConversationSummary conversation, QWidget* parent = nullptr);

  tessaly::ExportFormat format() const { return format_; }
  void setFormat(tessaly::ExportFormat format);
  bool isExporting() const { return isExporting_; }
  const std::optional<ProofModel::ExportResult>& result() const { return result_; }
  const std::optional<QString>& problem() const { return problem_; }

  // "Export…": asks for the file, then hands the export to the model.
  void startExport();
  // How far the running export has come, under the buttons' row; a report
  // that arrives when no export runs is dropped.
  void showProgress(const ProofModel::ExportProgress& progress);

 private:
  void render();
  void finish(ProofModel::ExportOutcome outcome);
  // The height the content needs at the sheet's fixed width, wrapped lines
  // included.
  void fitHeight();

  ProofModel& proof_;
  ReadingModel& reading_;
  AppEnvironment env_;
  std::string owner_;
  tessaly::VorpStore::ConversationSummary conversation_;
  tessaly::ExportFormat format_ = tessaly::ExportFormat::pdf;
  bool isExporting_ = false;
  std::optional<ProofModel::ExportResult> result_;
  std::optional<QString> problem_;

  QWidget* chooser_;
  QButtonGroup* formats_;
  QLabel* description_;
  QWidget* resultBlock_;
  QLabel* exportPath_;
  QLabel* sealPath_;
  QLabel* sha256_;
  QLabel* chats_;  // the chats an export of more than one holds, and a renamed group's other keys
  SymbolLabel* anchor_;
  QLabel* anchorDetail_;
  QLabel* manifestHead_;  // why the seal names no manifest head
  QLabel* honesty_;  // what the seal proves
  QLabel* problemLabel_;
  QLabel* progress_;  // how far a running export has come
  QPushButton* cancelButton_;
  QPushButton* exportButton_;
  QPushButton* doneButton_;
};

}  // namespace penwold
