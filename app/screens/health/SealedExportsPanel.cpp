/*
 * Builds the box's widgets once and refills them from the proof model. The constructor lays
 * everything out, then render() asks SealedExportsViewModel for wording, tint and visibility and
 * copies the answer into the widgets. A press on the button only tells the model; changed text
 * comes back through the two model signals that lead to render().
 */
#include "app/screens/health/SealedExportsPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/screens/health/SealedExportsViewModel.h"
#include "app/widgets/SymbolLabel.h"
#include "app/model/ProofModel.h"
#include "app/theme/Theme.h"
#include "proof/Sealer.h"

namespace penwold {

SealedExportsPanel::SealedExportsPanel(ProofModel& proof, QWidget* parent)
    : QGroupBox(QStringLiteral("Sealed exports"), parent), proof_(proof) {
  setObjectName(QStringLiteral("sealedExportsPanel"));
  auto* column = new QVBoxLayout(this);
  column->setSpacing(8);

  // A build that names no seal server makes only seals without an anchor,
  // which prove less than an anchored one.
  const std::string_view copy = tessaly::Sealer::proofCopy(proof_.namesSealServer());
  // The copy is a string_view, which need not end in a null byte, so its length goes along with
  // the pointer.
  honesty_ = new QLabel(QString::fromUtf8(copy.data(), static_cast<int>(copy.size())), this);
  honesty_->setObjectName(QStringLiteral("honestyCopy"));
  honesty_->setWordWrap(true);
  Theme::style(*honesty_, Theme::TextStyle::caption, Theme::Tint::secondary);
  column->addWidget(honesty_);

  status_ = new SymbolLabel(this);
  status_->setObjectName(QStringLiteral("anchorStatus"));
  column->addWidget(status_);

  explanation_ = new QLabel(this);
  explanation_->setObjectName(QStringLiteral("anchorExplanation"));
  explanation_->setWordWrap(true);
  Theme::style(*explanation_, Theme::TextStyle::caption, Theme::Tint::secondary);
  column->addWidget(explanation_);

  // Button and last-retry text share one parent widget, so render() can hide the whole row with
  // one call.
  retryRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(retryRow_);
  row->setContentsMargins(0, 0, 0, 0);
  retryButton_ = new QPushButton(QStringLiteral("Retry now"), retryRow_);
  retryButton_->setObjectName(QStringLiteral("retryAnchorsButton"));
  lastRetry_ = new QLabel(retryRow_);
  lastRetry_->setObjectName(QStringLiteral("lastAnchorRetry"));
  Theme::style(*lastRetry_, Theme::TextStyle::caption, Theme::Tint::secondary);
  row->addWidget(retryButton_);
  row->addWidget(lastRetry_);
  row->addStretch(1);
  column->addWidget(retryRow_);
  column->addStretch(1);

  connect(retryButton_, &QPushButton::clicked, this, &SealedExportsPanel::retry);
  connect(&proof_, &ProofModel::pendingAnchorCountChanged, this, &SealedExportsPanel::render);
  connect(&proof_, &ProofModel::lastAnchorRetryChanged, this, &SealedExportsPanel::render);
  // Nothing above gives the status or the explanation a text, so without this call they would stay
  // blank until the model's next signal.
  render();
}

void SealedExportsPanel::retry() {
  // The button stays enabled; the model ignores a press while a retry runs.
  proof_.retryPendingAnchors(true);
}

void SealedExportsPanel::render() {
  std::optional<QString> last;
  if (proof_.lastAnchorRetry()) last = QString::fromStdString(*proof_.lastAnchorRetry());
  const auto content = SealedExportsViewModel::content(proof_.pendingAnchorCount(), last, proof_.namesSealServer());
  status_->set(content.label, content.symbol, content.tint, Theme::TextStyle::body);
  // An absent explanation clears the label as well as hiding it, so no text from an earlier count
  // lingers.
  explanation_->setText(content.explanation.value_or(QString()));
  explanation_->setVisible(content.explanation.has_value());
  retryRow_->setVisible(content.showsRetry);
  lastRetry_->setText(content.lastRetry.value_or(QString()));
  // The label is a child of retryRow_, so it shows only while that row is visible too.
  lastRetry_->setVisible(content.lastRetry.has_value());
}

}  // namespace penwold
