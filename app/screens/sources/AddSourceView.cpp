/*
 * Builds the form for registering a source by hand and keeps the Add button in step with what is
 * typed. Each edit of a text field runs recheck(), which asks SourcesText::addCheck for a result
 * and updates the button and the two red labels. Pressing Add runs the same check again in
 * addSource(), which hands a filled tessaly::Source to the services and closes the dialog as
 * accepted.
 */
#include "app/screens/sources/AddSourceView.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <sys/stat.h>

#include "app/ports/FileDialogs.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/model/SourcesServices.h"
#include "app/screens/sources/SourcesText.h"
#include "app/common/PlatformWords.h"
#include "ingest/SourceKind.h"

namespace penwold {
namespace {

// As the platform's existence test: files and folders, no "~" expansion.
bool exists(const QString& path) {
  // stat follows symbolic links, so a link whose target is gone counts as missing. A relative path
  // is looked up from the process's working directory.
  struct stat st{};
  return ::stat(path.toStdString().c_str(), &st) == 0;
}

}  // namespace

AddSourceView::AddSourceView(SourcesServices& services, std::shared_ptr<FileDialogs> dialogs, QWidget* parent)
    : QDialog(parent), services_(services), dialogs_(std::move(dialogs)) {
  setObjectName(QStringLiteral("addSourceView"));
  setWindowTitle(QStringLiteral("Add Source"));
  setFixedWidth(560);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(14);
  auto* title = new QLabel(QStringLiteral("Add Source"), this);
  title->setFont(Theme::font(Theme::TextStyle::title2, QFont::Bold));
  layout->addWidget(title);

  auto* form = new QFormLayout();
  id_ = new QLineEdit(this);
  id_->setObjectName(QStringLiteral("idField"));
  id_->setToolTip(QStringLiteral("Unique id, e.g. old-macbook-2019"));
  owner_ = new QLineEdit(this);
  owner_->setObjectName(QStringLiteral("ownerField"));
  owner_->setToolTip(QStringLiteral("Whose history this is. Each owner gets a separate vorp."));
  label_ = new QLineEdit(this);
  label_->setObjectName(QStringLiteral("labelField"));
  format_ = new QComboBox(this);
  format_->setObjectName(QStringLiteral("formatPicker"));
  // Formats without an addSourceName are left out, so a row's index need not equal its enum value.
  // Each row therefore carries the format as an int in its item data, which addSource() reads
  // back.
  for (const tessaly::SourceFormat format : tessaly::SourceFormats::allCases) {
    const std::optional<std::string_view> name = tessaly::SourceKinds::of(format).addSourceName;
    if (name)
      format_->addItem(PlatformWords::text(QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size()))),
                       static_cast<int>(format));
  }
  path_ = new QLineEdit(this);
  path_->setObjectName(QStringLiteral("pathField"));
  choose_ = new QPushButton(QStringLiteral("Choose…"), this);
  choose_->setObjectName(QStringLiteral("chooseButton"));
  // A push button inside a dialog is auto-default unless told otherwise, and Return in a text
  // field could then press it and open the folder dialog.
  choose_->setAutoDefault(false);
  auto* pathRow = new QHBoxLayout();
  pathRow->addWidget(path_, 1);
  pathRow->addWidget(choose_);
  form->addRow(QStringLiteral("Identifier"), id_);
  form->addRow(QStringLiteral("Owner"), owner_);
  form->addRow(QStringLiteral("Label (optional)"), label_);
  form->addRow(QStringLiteral("Format"), format_);
  form->addRow(QStringLiteral("Path"), pathRow);
  layout->addLayout(form);

  warning_ = new QLabel(this);
  warning_->setObjectName(QStringLiteral("pathWarning"));
  warning_->setText(QStringLiteral("That path does not exist"));
  Theme::style(*warning_, Theme::TextStyle::caption, Theme::Tint::red);
  layout->addWidget(warning_);
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("problemLabel"));
  Theme::style(*problem_, Theme::TextStyle::caption, Theme::Tint::red);
  layout->addWidget(problem_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  cancel_->setAutoDefault(false);
  add_ = new QPushButton(QStringLiteral("Add"), this);
  add_->setObjectName(QStringLiteral("addButton"));
  add_->setAutoDefault(false);
  Theme::prominent(*add_);
  buttons->addWidget(cancel_);
  buttons->addWidget(add_);
  layout->addLayout(buttons);

  // Setting the path from the folder dialog below also fires textChanged, so a chosen folder is
  // checked without a call of its own. The format picker is not connected, as no check depends on
  // it.
  for (QLineEdit* field : {id_, owner_, path_, label_}) connect(field, &QLineEdit::textChanged, this, &AddSourceView::recheck);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(add_, &QPushButton::clicked, this, &AddSourceView::addSource);
  connect(choose_, &QPushButton::clicked, this, [this] {
    if (!dialogs_) return;
    const auto chosen = dialogs_->chooseFolder(this, QString(), QString());
    if (chosen) path_->setText(*chosen);
  });
  // Sets the first state: with the fields empty, addCheck gives neither a valid result nor a
  // problem, so Add starts disabled and both red labels hidden.
  recheck();
}

// The two red labels work apart. The warning looks at the path alone, so a missing path is flagged
// even while the identifier is still empty, whereas problem_ holds the first problem addCheck
// meets.
void AddSourceView::recheck() {
  const auto check = SourcesText::addCheck(id_->text(), owner_->text(), path_->text(),
                                           !path_->text().isEmpty() && exists(path_->text()));
  add_->setEnabled(check.valid);
  warning_->setVisible(!path_->text().isEmpty() && !exists(path_->text()));
  problem_->setText(check.problem);
  problem_->setVisible(!check.problem.isEmpty());
}

void AddSourceView::addSource() {
  // Looks at the disk again, since the folder may have gone after the last edit and only an edit
  // reruns recheck(). A failed check leaves the dialog open with the fields as they are.
  const auto check = SourcesText::addCheck(id_->text(), owner_->text(), path_->text(),
                                           !path_->text().isEmpty() && exists(path_->text()));
  if (!check.valid) return;
  tessaly::Source source;
  source.id = id_->text().toStdString();
  source.owner = owner_->text().toStdString();
  source.path = path_->text().toStdString();
  source.format = static_cast<tessaly::SourceFormat>(format_->currentData().toInt());
  // An empty label stays unset instead of being stored as "", because SourcesText::name falls back
  // to the id only when there is no label at all.
  if (!label_->text().isEmpty()) source.label = label_->text().toStdString();
  services_.addSource(source);
  accept();
}

}  // namespace penwold
