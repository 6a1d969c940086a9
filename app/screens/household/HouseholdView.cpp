/*
 * Shows who archives into the shared storage and starts the linking, joining, renaming and
 * removing. build() makes the header and the roles box once; render() throws away what lies
 * between them and lays it out again from HouseholdScreenState. Household data and actions go
 * through the function objects in household_, which may be unset and are tested before a call.
 * What must outlast a redraw, such as open confirmations and sheets, is kept in members, because
 * the widgets themselves do not survive it.
 */
#include "app/screens/household/HouseholdView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/model/BackupModel.h"
#include "app/model/JoinModel.h"
#include "app/ports/Clock.h"
#include "app/screens/household/HouseholdScreenState.h"
#include "app/screens/household/JoinArchiveView.h"
#include "app/screens/household/LinkAnotherMacView.h"
#include "app/screens/household/RenameMacView.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Symbols.h"
#include "app/widgets/BackupWidgets.h"

namespace penwold {

using BackupWidgets::label;
using Theme::TextStyle;

namespace {

QLabel* small(const QString& text, const QString& tint = "secondary", TextStyle style = TextStyle::caption) {
  return label(text, style, tint);
}

}  // namespace

// Takes the facts from the app model and delegates to the constructor below, which has built and
// drawn the screen by the time this body runs. The body only adds the signals that the facts alone
// cannot deliver.
HouseholdView::HouseholdView(AppModel& app, BackupModel& backup, const AppEnvironment& env, QWidget* parent)
    : HouseholdView(HouseholdFacts::of(app), BackupAppFacts::of(app), backup, env, parent) {
  // A braced list needs one common type, so this loop works because the signals share one
  // signature. A signal with other arguments needs a connect of its own.
  for (auto signal : {&HouseholdModel::householdChanged, &HouseholdModel::householdLoadProblemChanged,
                      &HouseholdModel::machineIDChanged})
    connect(&app.household(), signal, this, &HouseholdView::render);
  connect(&app, &AppModel::registryChanged, this, &HouseholdView::render);
}

// Works without an AppModel. Of the models it listens only to the destinations, so a caller that
// uses it directly must call render() itself when the household behind the facts changes.
HouseholdView::HouseholdView(HouseholdFacts household, BackupAppFacts facts, BackupModel& backup,
                             const AppEnvironment& env, QWidget* parent)
    : QWidget(parent), household_(std::move(household)), facts_(std::move(facts)), backup_(backup), env_(env) {
  setObjectName(QStringLiteral("householdView"));
  // One JoinModel serves both the link and the join sheet and lives as long as this view, so what
  // it holds outlasts a closed sheet. That is why the buttons clear it before they open one.
  join_ = std::make_unique<JoinModel>(env_.secrets, backup_.keychain().service(), env_.user, env_.executor,
                                      backup_.keyStore().keepFolder());
  // build() has to come before render(), which uses link_ and body_ without testing them for null.
  build();
  connect(&backup_, &BackupModel::destinationsChanged, this, &HouseholdView::render);
  render();
}

// Defined here because the header only declares JoinModel, and unique_ptr needs the complete type
// to delete it.
HouseholdView::~HouseholdView() = default;

void HouseholdView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The list fills itself from the Macs' run reports each time it is shown.
  if (household_.refresh) household_.refresh();
}

// Makes the parts that stay for the life of the view. body_ is left empty between the header and
// the roles box, and render() fills it.
void HouseholdView::build() {
  QVBoxLayout* column = BackupWidgets::scrollingColumn(this, QMargins(20, 20, 20, 20), 18);

  auto* header = new QHBoxLayout;
  header->addWidget(BackupWidgets::screenTitle(PlatformWords::text(QStringLiteral("Your Macs"))));
  header->addStretch(1);
  link_ = new QPushButton(Symbols::icon(QStringLiteral("link.badge.plus")), PlatformWords::text(QStringLiteral("Link another Mac")));
  link_->setObjectName(QStringLiteral("linkButton"));
  connect(link_, &QPushButton::clicked, this, [this] {
    // linkSheet_ is a QPointer and turns null when the sheet is deleted. Until then another press
    // does nothing, so two sheets never share the model.
    if (linkSheet_) return;
    join_->clearLinkCodeResult();
    linkSheet_ = new LinkAnotherMacView(*join_, backup_, facts_, env_, this);
    linkSheet_->open();
  });
  header->addWidget(link_);
  auto* joinButton = new QPushButton(Symbols::icon(QStringLiteral("arrow.down.circle")), QStringLiteral("Join an archive"));
  joinButton->setObjectName(QStringLiteral("joinButton"));
  connect(joinButton, &QPushButton::clicked, this, [this] {
    // The join sheet deletes itself on closing, which empties this pointer and lets the next press
    // open a new one.
    if (joinSheet_) return;
    // The reset comes before the sheet is made, because the sheet's constructor draws whatever
    // stage the model is in; the end of an earlier join would otherwise greet the user.
    join_->reset();
    joinSheet_ = new JoinArchiveView(*join_, backup_, facts_, env_, this);
    joinSheet_->open();
  });
  header->addWidget(joinButton);
  auto* refresh = new QPushButton(QStringLiteral("Refresh"));
  refresh->setObjectName(QStringLiteral("refreshButton"));
  connect(refresh, &QPushButton::clicked, this, [this] {
    if (household_.refresh) household_.refresh();
  });
  header->addWidget(refresh);
  column->addLayout(header);

  // A widget of its own holds the changing part, so clearing body_ leaves the header and the roles
  // box alone.
  auto* bodyHolder = new QWidget;
  body_ = new QVBoxLayout(bodyHolder);
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(18);
  column->addWidget(bodyHolder);

  // What everyone can see.
  QFrame* roles = BackupWidgets::card(QStringLiteral("rolesBox"), QStringLiteral("secondary"));
  // The cast is unchecked: it relies on card() giving its frame a vertical box layout, as do the
  // same casts in render().
  auto* rolesLayout = static_cast<QVBoxLayout*>(roles->layout());
  rolesLayout->addWidget(label(QStringLiteral("What everyone can see"), TextStyle::headline));
  const std::pair<const char*, const char*> rows[] = {
      {"Host", "Sets up the shared storage and sees whether everyone's Mac is archiving. Cannot read anyone else's "
               "messages."},
      {"Member", "Archives their own messages. Only they can read them."}};
  for (const auto& [word, description] : rows) {
    auto* row = new QHBoxLayout;
    QLabel* w = label(QString::fromUtf8(word), TextStyle::caption);
    w->setFont(Theme::font(TextStyle::caption, QFont::DemiBold));
    // The same fixed width for both words makes the descriptions start at the same left edge.
    w->setFixedWidth(56);
    row->addWidget(w, 0, Qt::AlignTop);
    row->addWidget(small(PlatformWords::text(QString::fromUtf8(description))), 1);
    rolesLayout->addLayout(row);
  }
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  Theme::tint(*divider, Theme::Tint::quaternary);
  rolesLayout->addWidget(divider);
  rolesLayout->addWidget(
      small(PlatformWords::text(QStringLiteral("Linking shares the storage and the health of it. It never shares "
                                               "message content: each person's archive is sealed with their own key, "
                                               "and this Mac does not hold anyone else's."))));
  column->addWidget(roles);
}

// Rebuilds the list from nothing: it clears body_, reads the facts afresh, has
// HouseholdScreenState judge them and creates new widgets. No pointer to a widget inside body_ may
// be kept across a call.
void HouseholdView::render() {
  BackupWidgets::clear(body_);
  // An unset fact is replaced by an empty value here and below: no members, no load problem, no
  // sources, no machine id. An empty household leads to the "No Macs are reporting yet." box.
  const tessaly::Household household = household_.household ? household_.household() : tessaly::Household{};
  const bool problem = household_.loadProblem && household_.loadProblem().has_value();
  const HouseholdScreenState s = HouseholdScreenState::make(
      household, problem, !backup_.destinations().empty(), household_.hasSources && household_.hasSources(),
      household_.machineID ? household_.machineID() : std::string(), env_.clock->now());

  link_->setEnabled(s.linkEnabled);
  link_->setToolTip(QString::fromStdString(s.linkHelp));

  // Added first, so that the warning stands above the summary.
  if (s.showLoadProblem) {
    QFrame* box = BackupWidgets::card(QStringLiteral("loadProblemBox"), QStringLiteral("orange"));
    BackupWidgets::heading(static_cast<QVBoxLayout*>(box->layout()), QStringLiteral("exclamationmark.triangle.fill"),
                           QStringLiteral("orange"),
                           QStringLiteral("Your household file could not be read, so this list is not being shown or "
                                          "changed. The file is still on disk."));
    body_->addWidget(box);
  }

  QFrame* summary = BackupWidgets::card(QStringLiteral("summaryBox"), QStringLiteral("secondary"));
  // The accessible name puts the whole summary on the frame, since the symbol beside the text says
  // nothing in words.
  summary->setAccessibleName(PlatformWords::text(QString::fromStdString(s.summary)));
  auto* summaryRow = new QHBoxLayout;
  QLabel* symbol = BackupWidgets::symbol(QString::fromStdString(s.summarySymbol), QString::fromStdString(s.summaryTint));
  symbol->setObjectName(QStringLiteral("summarySymbol"));
  summaryRow->addWidget(symbol, 0, Qt::AlignTop);
  QLabel* summaryText = label(PlatformWords::text(QString::fromStdString(s.summary)));
  summaryText->setObjectName(QStringLiteral("summaryText"));
  summaryRow->addWidget(summaryText, 1);
  static_cast<QVBoxLayout*>(summary->layout())->addLayout(summaryRow);
  body_->addWidget(summary);

  if (s.showEmpty) {
    QFrame* empty = BackupWidgets::card(QStringLiteral("emptyBox"), QStringLiteral("secondary"));
    QLabel* first = label(PlatformWords::text(QStringLiteral("No Macs are reporting yet.")));
    first->setFont(Theme::font(TextStyle::body, QFont::Medium));
    empty->layout()->addWidget(first);
    empty->layout()->addWidget(
        small(PlatformWords::text(QStringLiteral("This list fills in on its own once a Mac completes a run. If "
                                                 "someone else's Mac should be here, send them a link code with "
                                                 "\"Link another Mac\" and have them paste it into \"Join an "
                                                 "archive\" on their machine."))));
    // This flag is set only together with showEmpty, so nesting the button in the empty box loses
    // no case.
    if (s.showConnectButton) {
      auto* connectButton = new QPushButton(PlatformWords::text(QStringLiteral("Connect this Mac's messages")));
      connectButton->setObjectName(QStringLiteral("connectButton"));
      connect(connectButton, &QPushButton::clicked, this, [this] {
        if (household_.showSources) household_.showSources();
      });
      auto* row = new QHBoxLayout;
      row->addWidget(connectButton);
      row->addStretch(1);
      static_cast<QVBoxLayout*>(empty->layout())->addLayout(row);
    }
    body_->addWidget(empty);
  }

  for (const HouseholdScreenState::Card& c : s.cards) {
    QFrame* card = BackupWidgets::card(QStringLiteral("memberCard"), QStringLiteral("secondary"), nullptr, 12, 10);
    // The cards share one object name; the owner kept as a dynamic property tells them apart.
    card->setProperty("owner", QString::fromStdString(c.owner));
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    auto* head = new QHBoxLayout;
    QLabel* name = label(QString::fromStdString(c.displayName), TextStyle::headline);
    name->setWordWrap(false);
    head->addWidget(name);
    QLabel* badge = small(QString::fromStdString(c.roleWord), "primary");
    badge->setFont(Theme::font(TextStyle::caption, QFont::DemiBold));
    badge->setWordWrap(false);
    badge->setContentsMargins(6, 1, 6, 1);
    Theme::fill(*badge, Theme::Tint::primary, 0.08, 6);
    head->addWidget(badge);
    head->addStretch(1);
    // The same flag makes the status text below orange, so the mark and the text agree.
    if (c.silent) {
      head->addWidget(BackupWidgets::symbol(QStringLiteral("exclamationmark.triangle.fill"), "orange"));
      QLabel* silent = small(QStringLiteral("Not archiving"), "orange");
      silent->setObjectName(QStringLiteral("notArchivingLabel"));
      silent->setWordWrap(false);
      head->addWidget(silent);
    }
    layout->addLayout(head);
    QLabel* status = label(PlatformWords::text(QString::fromStdString(c.status)), TextStyle::callout,
                           QString::fromStdString(c.statusTint));
    status->setObjectName(QStringLiteral("memberStatus"));
    // The tint's name is stored besides being applied, which lets code that holds only the label
    // read it back.
    status->setProperty("tint", QString::fromStdString(c.statusTint));
    layout->addWidget(status);
    // A member without Macs still gets a card; the loop below then adds no rows, and this sentence
    // takes their place.
    if (c.macs.empty())
      layout->addWidget(small(PlatformWords::text(QStringLiteral("No Mac has reported for this archive yet."))));
    for (const HouseholdScreenState::MacRow& m : c.macs) {
      auto* macWidget = new QWidget;
      macWidget->setObjectName(QStringLiteral("macRow"));
      macWidget->setAccessibleName(PlatformWords::text(QString::fromStdString(m.accessibleLabel)));
      auto* row = new QHBoxLayout(macWidget);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(8);
      QLabel* computer = BackupWidgets::symbol(QString::fromStdString(m.symbol), "secondary");
      computer->setObjectName(QStringLiteral("macSymbol"));
      row->addWidget(computer, 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(1);
      auto* nameLine = new QHBoxLayout;
      QLabel* macName = label(QString::fromStdString(m.name), TextStyle::callout);
      macName->setWordWrap(false);
      nameLine->addWidget(macName);
      if (m.isThisMac)
        nameLine->addWidget(small(PlatformWords::text(QStringLiteral("this Mac")), "secondary", TextStyle::caption2));
      nameLine->addStretch(1);
      texts->addLayout(nameLine);
      QLabel* macStatus =
          small(PlatformWords::text(QString::fromStdString(m.status)), QString::fromStdString(m.statusTint));
      macStatus->setObjectName(QStringLiteral("macStatus"));
      macStatus->setProperty("tint", QString::fromStdString(m.statusTint));
      texts->addWidget(macStatus);
      // Absent when the last run brought no new messages, and then the row has two lines of text
      // instead of three.
      if (m.countLine) {
        QLabel* count = small(QString::fromStdString(*m.countLine), "secondary", TextStyle::caption2);
        count->setObjectName(QStringLiteral("countLine"));
        texts->addWidget(count);
      }
      row->addLayout(texts, 1);
      auto* rename = new QPushButton(QStringLiteral("Rename"));
      rename->setObjectName(QStringLiteral("renameButton"));
      // Copies, because the screen state is local to render() and gone by the time a button is
      // pressed. Capturing c or m by reference would leave the handler with dangling references.
      const std::string owner = c.owner;
      const std::string machineID = m.machineID;
      // Looks the Mac up again at the time of the press, by owner and machine id, so the sheet
      // opens on the household's current entry and not on the one drawn here. If the person or the
      // Mac has gone since, nothing opens. An open rename sheet blocks a second one.
      connect(rename, &QPushButton::clicked, this, [this, owner, machineID] {
        if (renameSheet_ || !household_.household) return;
        for (const auto& member : household_.household().members) {
          if (member.owner != owner) continue;
          for (const auto& mac : member.macs) {
            if (mac.machineID != machineID) continue;
            renameSheet_ = new RenameMacView(
                mac,
                [this, machineID](const std::string& name) {
                  // The redraw is asked for directly, since no household signal is connected when
                  // the view was made from facts alone.
                  if (household_.renameMac) household_.renameMac(machineID, name);
                  render();
                },
                {}, this);
            renameSheet_->open();
            // Leaves both loops at the first match, so one press opens one sheet.
            return;
          }
        }
      });
      row->addWidget(rename, 0, Qt::AlignTop);
      layout->addWidget(macWidget);
    }

    // Removal, confirmed inside the card.
    const std::string owner = c.owner;
    // The open confirmation is remembered by owner and not by widget, so it survives the redraw
    // that a household change causes. Several cards can have theirs open at once.
    if (confirming_.count(owner)) {
      QFrame* confirm = BackupWidgets::card(QStringLiteral("removeConfirmation"), QStringLiteral("red"), nullptr, 10);
      auto* confirmLayout = static_cast<QVBoxLayout*>(confirm->layout());
      confirmLayout->addWidget(label(QString::fromStdString(c.removeTitle), TextStyle::headline));
      confirmLayout->addWidget(
          small(PlatformWords::text(QStringLiteral("This removes the dashboard row only. Their archive, their messages "
                                                   "and everything already stored stay exactly where they are. They "
                                                   "will reappear here the next time their Mac reports.")),
                "primary"));
      auto* buttons = new QHBoxLayout;
      buttons->addStretch(1);
      auto* cancel = new QPushButton(QStringLiteral("Cancel"));
      cancel->setObjectName(QStringLiteral("cancelRemoveButton"));
      // Forgetting the owner and redrawing puts the plain "Remove from this list" row back; the
      // household is not touched.
      connect(cancel, &QPushButton::clicked, this, [this, owner] {
        confirming_.erase(owner);
        render();
      });
      buttons->addWidget(cancel);
      auto* remove = new QPushButton(QStringLiteral("Remove"));
      remove->setObjectName(QStringLiteral("confirmRemoveButton"));
      Theme::tint(*remove, Theme::Tint::red);
      connect(remove, &QPushButton::clicked, this, [this, owner] {
        // The mark is dropped before the person is. Left in the set, it would bring the card back
        // with its confirmation already open when that person's Mac reports again.
        confirming_.erase(owner);
        if (household_.unlink) household_.unlink(owner);
        render();
      });
      buttons->addWidget(remove);
      confirmLayout->addLayout(buttons);
      layout->addWidget(confirm);
    } else {
      auto* row = new QHBoxLayout;
      row->addStretch(1);
      auto* remove = new QPushButton(QStringLiteral("Remove from this list"));
      remove->setObjectName(QStringLiteral("removeButton"));
      remove->setToolTip(QStringLiteral("Removes the row only. Their archive and everything stored in it is untouched."));
      // The first press removes nothing. It marks the owner and redraws, which replaces this row
      // with the confirmation; unlink is called from there.
      connect(remove, &QPushButton::clicked, this, [this, owner] {
        confirming_.insert(owner);
        render();
      });
      row->addWidget(remove);
      layout->addLayout(row);
    }
    body_->addWidget(card);
  }
}

}  // namespace penwold
