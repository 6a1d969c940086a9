/*
 * Lays out the welcome page once in the constructor and leaves the labels whose text depends on
 * the model empty until render() fills them. The model's three change signals lead back to
 * render(), which turns the current facts into wording through OnboardingViewModel::welcome() and
 * overwrites the labels. The page keeps no facts of its own, so a redraw at any moment shows what
 * the model holds then.
 */
#include "app/screens/onboarding/WelcomeStep.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/OnboardingModel.h"
#include "app/model/OnboardingViewModel.h"
#include "app/widgets/SymbolLabel.h"
#include "app/model/AppModel.h"
#include "app/common/ShownText.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Theme.h"

namespace penwold {
namespace {

// Word wrap lets a long value grow downwards in its form row instead of widening the page.
QLabel* valueLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The three value labels have no initialiser, in the header or here, so they are set in this body
// before render(), which writes through them, is connected or called.
WelcomeStep::WelcomeStep(OnboardingModel& onboarding, QWidget* parent)
    : QWidget(parent), onboarding_(onboarding), headline_(new SymbolLabel(this, Theme::TextStyle::title3, true)),
      body_(new QLabel(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  headline_->setObjectName("welcome.headline");
  column->addWidget(headline_);
  body_->setObjectName("welcome.body");
  body_->setWordWrap(true);
  column->addWidget(body_);

  auto* box = new QGroupBox(this);
  auto* form = new QFormLayout(box);
  // Without this policy the macOS default keeps fields at their size hint, and the right-aligned
  // values would not line up at the box's edge.
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  keepMessages_ = valueLabel(box, "welcome.keepMessages");
  onThisMac_ = valueLabel(box, "welcome.onThisMac");
  attachments_ = valueLabel(box, "welcome.attachments");
  form->addRow(tr("Keep messages"), keepMessages_);
  form->addRow(shownText("On this Mac now"), onThisMac_);
  form->addRow(tr("Attachments here"), attachments_);
  column->addWidget(box);

  auto* note = new QLabel(
      shownText("Penwold reads your message databases and nothing else. It never modifies, moves or deletes anything in "
            "them, and nothing leaves this Mac unless you set up a backup destination yourself."),
      this);
  note->setWordWrap(true);
  Theme::style(*note, Theme::TextStyle::footnote, Theme::Tint::secondary);
  column->addWidget(note);

  auto* buttons = new QHBoxLayout;
  auto* openMessages = new QPushButton(tr("Open Messages"), this);
  openMessages->setObjectName("welcome.openMessages");
  openMessages->setToolTip(shownText("Messages, Settings, General, Keep messages is the setting described above."));
  auto* reread = new QPushButton(tr("Re-read this setting"), this);
  reread->setObjectName("welcome.reread");
  buttons->addWidget(openMessages);
  buttons->addWidget(reread);
  buttons->addStretch(1);
  column->addLayout(buttons);

  // The Messages app has no Linux counterpart: the button is hidden here.
  const QUrl messagesApp = PlatformWords::link("/System/Applications/Messages.app", onboarding_.model().homeFolder(),
                                               onboarding_.model().configDir());
  openMessages->setVisible(!messagesApp.isEmpty());
  // The link is copied into the lambda because the local is gone by the time of a click. The
  // workspace is looked up at each click, and without one the click does nothing.
  connect(openMessages, &QPushButton::clicked, this, [this, messagesApp] {
    if (onboarding_.model().environment().workspace) onboarding_.model().environment().workspace->openUrl(messagesApp);
  });
  // Nothing is redrawn here: new values reach the labels through the change signals connected
  // below.
  connect(reread, &QPushButton::clicked, this, [this] { onboarding_.refreshLiveFacts(); });
  connect(&onboarding_, &OnboardingModel::retentionChanged, this, &WelcomeStep::render);
  connect(&onboarding_, &OnboardingModel::liveMessagesChanged, this, &WelcomeStep::render);
  connect(&onboarding_, &OnboardingModel::liveAttachmentBytesChanged, this, &WelcomeStep::render);
  render();
}

// All five labels are rewritten whichever fact changed, since the wording is worked out from the
// three facts together.
void WelcomeStep::render() {
  const auto view = OnboardingViewModel::welcome(onboarding_.retention(), onboarding_.liveMessages(),
                                                 onboarding_.liveAttachmentBytes());
  headline_->set(shownText(view.headline), QString::fromStdString(view.symbol), QString::fromStdString(view.tint), std::nullopt, QFont::DemiBold, false);
  body_->setText(shownText(view.body));
  keepMessages_->setText(QString::fromStdString(view.keepMessages));
  onThisMac_->setText(shownText(view.onThisMac));
  attachments_->setText(QString::fromStdString(view.attachments));
}

}  // namespace penwold
