/*
 * Draws a summary of the places that hold the archive. The constructor sets up the frame and one
 * layout, and render() empties that layout and fills it again from a state made on the spot out of
 * the model's destinations and copy notes, the local root and the current time. Nothing here
 * listens to the model, so a later change shows only when render() is called again.
 */
#include "app/screens/backup/WhereMyArchiveLivesPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/model/BackupModel.h"
#include "app/ports/Clock.h"
#include "app/screens/backup/ArchiveLocationsPanelState.h"
#include "app/common/PlatformWords.h"
#include "app/widgets/BackupWidgets.h"

namespace penwold {

using BackupWidgets::label;
using Theme::TextStyle;

WhereMyArchiveLivesPanel::WhereMyArchiveLivesPanel(BackupModel& backup, BackupAppFacts facts,
                                                   std::shared_ptr<Clock> clock, QWidget* parent)
    : QFrame(parent), backup_(backup), facts_(std::move(facts)), clock_(std::move(clock)) {
  setObjectName(QStringLiteral("whereMyArchiveLivesPanel"));
  Theme::fill(*this, Theme::Tint::gray, 0.10, 8);
  // The layout has to exist before render() runs, since render() both clears and fills it.
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(14, 14, 14, 14);
  layout_->setSpacing(8);
  render();
}

void WhereMyArchiveLivesPanel::render() {
  // Without this, each further render would add a second set of rows below the first.
  BackupWidgets::clear(layout_);
  // The destinationRoot callback may be unset; an empty string then stands in, as calling an empty
  // std::function would throw.
  const auto s = ArchiveLocationsPanelState::make(
      backup_.destinations(), facts_.destinationRoot ? facts_.destinationRoot() : std::string(), clock_->now(),
      backup_.copyNotes());

  auto* header = new QHBoxLayout;
  QLabel* shield = BackupWidgets::symbol(QString::fromStdString(s.headerSymbol), QString::fromStdString(s.headerTint), 18);
  shield->setObjectName(QStringLiteral("headerSymbol"));
  header->addWidget(shield);
  header->addWidget(label(QStringLiteral("Where your archive lives"), TextStyle::headline), 1);
  layout_->addLayout(header);
  QLabel* verdict = label(PlatformWords::text(QString::fromStdString(s.verdict)), TextStyle::body,
                          QString::fromStdString(s.verdictTint));
  verdict->setObjectName(QStringLiteral("verdictLabel"));
  // Keeps the tint's name on the label as a dynamic property, so it can be read back from the
  // widget.
  verdict->setProperty("tint", QString::fromStdString(s.verdictTint));
  layout_->addWidget(verdict);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  Theme::tint(*divider, Theme::Tint::quaternary);
  layout_->addWidget(divider);

  // Shared by this Mac's row and the destination rows. An empty `under` adds no second line, so
  // the row has no blank gap beneath its title.
  auto addRow = [this](const QString& symbol, const QString& tint, const QString& title, const QString& under,
                       const QString& status, const QString& objectName) {
    auto* rowWidget = new QWidget;
    rowWidget->setObjectName(objectName);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(BackupWidgets::symbol(symbol, tint), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(label(title, TextStyle::body));
    if (!under.isEmpty()) {
      QLabel* u = label(under, TextStyle::caption, "secondary");
      u->setWordWrap(false);
      texts->addWidget(u);
    }
    row->addLayout(texts, 1);
    QLabel* statusLabel = label(status, TextStyle::caption, "secondary");
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setWordWrap(false);
    row->addWidget(statusLabel, 0, Qt::AlignTop);
    layout_->addWidget(rowWidget);
  };
  // Drawn before the loop and outside it, so the working copy heads the list even when there are
  // no destinations.
  addRow(QStringLiteral("internaldrive"), QStringLiteral("secondary"), PlatformWords::text(QStringLiteral("This Mac")),
         QString::fromStdString(s.localPath), QStringLiteral("Working copy"), QStringLiteral("thisMacRow"));
  for (const auto& r : s.rows) {
    addRow(QString::fromStdString(r.symbol), QString::fromStdString(r.tint), QString::fromStdString(r.title),
           PlatformWords::text(QString::fromStdString(r.subtitle)), QString::fromStdString(r.status),
           QStringLiteral("locationRow"));
    // The note goes into the panel's layout, not into the row, so it must be added right after its
    // own row to appear beneath it.
    if (!r.note.empty()) {
      QLabel* note = label(QString::fromStdString(r.note), TextStyle::caption, "orange");
      note->setObjectName(QStringLiteral("copyLostLabel"));
      layout_->addWidget(note);
    }
  }
  if (s.showEmptyNote) {
    QLabel* empty =
        label(PlatformWords::text(QStringLiteral("No backup destinations yet. Your archive exists only on this Mac.")),
              TextStyle::caption, "orange");
    empty->setObjectName(QStringLiteral("emptyNote"));
    layout_->addWidget(empty);
  }
}

}  // namespace penwold
