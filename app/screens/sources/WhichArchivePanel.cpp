/*
 * Asks which archive this Mac belongs to and passes the answer to confirmArchiveOwner(), either
 * from the button of an existing owner or from a name typed for a new archive. updateName() runs
 * on each edit and keeps the start button and the stored-form caption in line with the field. The
 * panel does not close itself: the sources page draws it only while an owner choice is pending.
 */
#include "app/screens/sources/WhichArchivePanel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/SourcesServices.h"
#include "app/screens/sources/SourcesText.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"

namespace penwold {

WhichArchivePanel::WhichArchivePanel(SourcesServices& services, QWidget* parent)
    : QWidget(parent), services_(services) {
  setObjectName(QStringLiteral("whichArchivePanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);

  auto* titleRow = new QHBoxLayout();
  auto* symbol = new QLabel(this);
  symbol->setPixmap(Symbols::pixmap("person.2.badge.gearshape", Theme::Tint::primary, 16, devicePixelRatioF()));
  titleRow->addWidget(symbol);
  auto* title = new QLabel(PlatformWords::text(QStringLiteral("Which archive does this Mac belong to?")), this);
  Theme::style(*title, Theme::TextStyle::headline);
  titleRow->addWidget(title);
  titleRow->addStretch(1);
  layout->addLayout(titleRow);

  auto* explanation =
      new QLabel(SourcesText::explanation(QString::fromStdString(services_.accountName())), this);
  // The account name is part of this text, so it is shown as typed and not read as markup.
  explanation->setTextFormat(Qt::PlainText);
  explanation->setWordWrap(true);
  Theme::style(*explanation, Theme::TextStyle::callout, Theme::Tint::secondary);
  layout->addWidget(explanation);

  for (const auto& owner : services_.existingOwners()) {
    auto* row = new QHBoxLayout();
    auto* add = new QPushButton(Symbols::icon("tray.and.arrow.down"),
                                SourcesText::addToTitle(QString::fromStdString(owner)), this);
    add->setObjectName(QStringLiteral("addToArchiveButton"));
    // The owner is captured by value because the loop's reference is gone by the time of a click.
    // With no existing owners the loop adds no button, and only the new name is offered.
    connect(add, &QPushButton::clicked, this, [this, owner] { services_.confirmArchiveOwner(owner); });
    row->addWidget(add);
    row->addStretch(1);
    layout->addLayout(row);
  }

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);

  auto* newRow = new QHBoxLayout();
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("newArchiveField"));
  // As wide as allowed, so the placeholder's example is not cut.
  name_->setFixedWidth(260);
  name_->setPlaceholderText(QStringLiteral("New archive name, for example Alex"));
  start_ = new QPushButton(QStringLiteral("Start New Archive"), this);
  start_->setObjectName(QStringLiteral("startNewArchiveButton"));
  stored_ = new QLabel(this);
  stored_->setObjectName(QStringLiteral("storedFormLabel"));
  Theme::style(*stored_, Theme::TextStyle::caption, Theme::Tint::secondary);
  newRow->addWidget(name_);
  newRow->addWidget(start_);
  newRow->addWidget(stored_);
  newRow->addStretch(1);
  layout->addLayout(newRow);

  connect(name_, &QLineEdit::textChanged, this, &WhichArchivePanel::updateName);
  connect(start_, &QPushButton::clicked, this, [this] {
    if (!SourcesText::canStartNewArchive(name_->text())) return;
    // Passes the text as typed, not the form shown in the caption.
    services_.confirmArchiveOwner(name_->text().toStdString());
  });
  // textChanged has not fired for the empty field, so this call sets the first state, with the
  // start button disabled.
  updateName();
}

void WhichArchivePanel::updateName() {
  const QString text = name_->text();
  start_->setEnabled(SourcesText::canStartNewArchive(text));
  // The caption appears only when it tells something new: if storedForm() gives home_office, it
  // shows for a name typed differently and stays blank when home_office itself was typed. A
  // refused name gives an empty form and a blank caption.
  const QString stored = SourcesText::storedForm(text);
  // The name is stored normalised; the user sees that form before it is used.
  stored_->setText(stored.isEmpty() || stored == text ? QString() : QStringLiteral("Stored as \"%1\"").arg(stored));
  // Set again with each text, so a longer name is not cut and a blank caption gives its room back.
  stored_->setMinimumWidth(stored_->sizeHint().width());
}

// Paints the rounded, faint orange background. Child widgets draw after their parent, so the
// labels and buttons lie on top of it.
void WhichArchivePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 10, 10);
  p.fillPath(shape, Theme::color(Theme::Tint::orange, 0.10));
}

}  // namespace penwold
