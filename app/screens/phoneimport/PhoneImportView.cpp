/*
 * Shows one of three stacked faces for the current step of phone_, the model this view owns, and
 * rebuilds that face from scratch on each connected model signal. Scanning, changing step and
 * importing are requests to the model; the answer comes back as signals to render(), which takes
 * much of its wording from PhoneImportViewModel, fills the face and last of all starts or stops
 * polling. The layouts found_, guide_ and importing_ live as long as the view, but the widgets in
 * them last only until the next render, so no pointer to one may be kept.
 */
#include "app/widgets/ScreenParts.h"
#include "app/screens/phoneimport/PhoneImportView.h"

#include <QDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "platform/FileSystem.h"
#include "app/widgets/NoticePanel.h"
#include "app/screens/phoneimport/PhoneImportViewModel.h"
#include "app/widgets/SymbolLabel.h"
#include "app/model/AppModel.h"
#include "app/common/ShownText.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"

namespace penwold {
namespace {

namespace VM = PhoneImportViewModel;
using Step = PhoneImportModel::Step;

// A scrolling column (or a plain one) on a face of the stack.
QVBoxLayout* face(QStackedWidget* stack, const char* name, bool scrolling) {
  // Created without a parent because ownership follows below: the scroll area takes the body in
  // one case, the stack in the other. The returned column is installed on this body, which is why
  // the render methods can get their parent widget from the layout's parentWidget().
  auto* body = new QWidget;
  body->setObjectName(name);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 8, 8, 8);
  column->setSpacing(12);
  if (scrolling) {
    auto* scroll = new QScrollArea(stack);
    // Makes the body follow the viewport's width, so wrapped labels break to fit. With the
    // horizontal bar switched off, content wider than that would be cut off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);
    stack->addWidget(scroll);
  } else {
    stack->addWidget(body);
  }
  return column;
}

// A notice without a button passes an empty string as the button text. The caller adds the panel
// to a layout and, where there is a button, connects buttonClicked itself.
NoticePanel* notice(const VM::Notice& n, QWidget* parent, const char* name) {
  auto* panel = new NoticePanel(parent);
  panel->setObjectName(name);
  panel->set(QString::fromStdString(n.symbol), QString::fromStdString(n.tint), shownText(n.title), shownText(n.detail),
             n.button ? shownText(*n.button) : QString());
  return panel;
}

}  // namespace

// The model is created as a child of the view, so Qt deletes it with the view. The body builds the
// parts that stay, connects them, and draws once at the end; the first scan waits for showEvent().
PhoneImportView::PhoneImportView(AppModel& model, PhoneImportServices services, QWidget* parent)
    : QWidget(parent), model_(model), phone_(new PhoneImportModel(std::move(services), this)) {
  setObjectName("phoneImport");
  setFixedSize(width, height);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 12);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(Symbols::pixmap("iphone.gen3", Theme::Tint::accent, 32, devicePixelRatioF()));
  header->addWidget(icon, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = new QLabel(tr("Add from iPhone"), this);
  title->setFont(Theme::font(Theme::TextStyle::title2));
  auto* subtitle = new QLabel(shownText("Penwold finds the backup your Mac has already made."), this);
  Theme::style(*subtitle, Theme::TextStyle::callout, Theme::Tint::secondary);
  titles->addWidget(title);
  titles->addWidget(subtitle);
  header->addLayout(titles, 1);
  headerSpinner_ = ScreenParts::spinner(this);
  headerSpinner_->setObjectName("phone.scanning");
  header->addWidget(headerSpinner_, 0, Qt::AlignVCenter);
  column->addLayout(header);
  column->addWidget(ScreenParts::divider(this));

  faces_ = new QStackedWidget(this);
  faces_->setObjectName("phone.faces");
  // The order of these three calls gives the faces the stack indices 0, 1 and 2. render() casts
  // the Step value straight to an index, so the order here and the values of that enum must be
  // changed together.
  found_ = face(faces_, "phone.found", true);
  guide_ = face(faces_, "phone.guide", true);
  importing_ = face(faces_, "phone.importing", false);
  column->addWidget(faces_, 1);
  column->addWidget(ScreenParts::divider(this));

  auto* footer = new QHBoxLayout;
  backUp_ = new QPushButton(tr("Back up my iPhone now…"), this);
  backUp_->setObjectName("phone.backUpNow");
  back_ = new QPushButton(tr("Back"), this);
  back_->setObjectName("phone.back");
  checkNow_ = new QPushButton(tr("Check now"), this);
  checkNow_->setObjectName("phone.checkNow");
  close_ = new QPushButton(this);
  close_->setObjectName("phone.close");
  // Push buttons in a dialog are auto-default unless told otherwise and would take over Return
  // when focused. Turning that off here leaves close_ as the one default button of the footer.
  for (auto* b : {backUp_, back_, checkNow_}) {
    b->setAutoDefault(false);
    footer->addWidget(b);
  }
  footer->addStretch(1);
  close_->setDefault(true);
  footer->addWidget(close_);
  column->addLayout(footer);

  connect(backUp_, &QPushButton::clicked, this, [this] { phone_->setStep(Step::guide); });
  connect(back_, &QPushButton::clicked, this, [this] { phone_->setStep(Step::found); });
  // Makes the same call as showEvent() apart from the last argument. The registry may be null, in
  // which case the scan gets an empty list of sources.
  connect(checkNow_, &QPushButton::clicked, this, [this] {
    phone_->scan(model_.registry() ? model_.registry()->sources : std::vector<tessaly::Source>{}, false);
  });
  // Polling ends before the host hears of the closing. A sheet inside a QDialog is finished
  // directly, and the signal is sent in either case, so a host that listens to both is told twice.
  connect(close_, &QPushButton::clicked, this, [this] {
    phone_->stopPolling();
    if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->done(QDialog::Accepted);
    Q_EMIT closeRequested();
  });
  // The loop needs every signal in the list to have the same member pointer type, so one with a
  // different signature has to be connected separately. A model change that sends several of these
  // signals redraws the face several times.
  for (auto signal : {&PhoneImportModel::stepChanged, &PhoneImportModel::backupsChanged,
                      &PhoneImportModel::scanProblemChanged, &PhoneImportModel::isScanningChanged,
                      &PhoneImportModel::connectedDeviceChanged, &PhoneImportModel::importResultChanged,
                      &PhoneImportModel::importErrorChanged, &PhoneImportModel::isImportingChanged})
    connect(phone_, signal, this, &PhoneImportView::render);
  render();
}

// Covers a view destroyed without a click on the close button. phone_ is still alive here, because
// Qt deletes child objects only after this body has run.
PhoneImportView::~PhoneImportView() {
  phone_->stopPolling();
}

// A spontaneous event comes from the window system, for example when a minimised window is
// restored, and must not count as an opening. The flag limits the automatic scan to the first real
// showing; it is set before the scan, whose signals may redraw the view.
void PhoneImportView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (scannedOnShow_ || event->spontaneous()) return;
  scannedOnShow_ = true;
  phone_->scan(model_.registry() ? model_.registry()->sources : std::vector<tessaly::Source>{}, true);
}

void PhoneImportView::followPolling() {
  // Polling runs exactly while the guide face is shown: started afresh
  // each time it appears, stopped when it goes.
  const bool guide = phone_->step() == Step::guide;
  if (guide && !polling_) {
    // Set before the call because startPolling() may apply a cycle at once, and its signals run
    // render() and this method again. The nested call then finds polling_ true and does not start
    // a second poll.
    polling_ = true;
    phone_->startPolling(model_.registry() ? model_.registry()->sources : std::vector<tessaly::Source>{});
  } else if (!guide && polling_) {
    polling_ = false;
    phone_->stopPolling();
  }
}

void PhoneImportView::clear(QLayout* layout) {
  // Hidden now, deleted later: a button of this face may be the one whose
  // click is being handled.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    // Widgets in a nested layout are children of the face's body, not of that layout, so deleting
    // the layout alone would leave them on screen. The recursion empties it first; the delete
    // below then frees the nested layout itself, or just the wrapper around a widget or stretch.
    if (QLayout* inner = item->layout()) clear(inner);
    delete item;
  }
}

// Brings the header, the footer and the current face in line with the model. The hidden faces keep
// their old contents, which is harmless because a change of step comes through here and rebuilds
// the new face.
void PhoneImportView::render() {
  const Step step = phone_->step();
  headerSpinner_->setVisible(phone_->isScanning());
  faces_->setCurrentIndex(static_cast<int>(step));
  backUp_->setVisible(step == Step::found);
  back_->setVisible(step == Step::guide);
  checkNow_->setVisible(step == Step::guide);
  close_->setText(QString::fromStdString(VM::closeLabel(phone_->importResult().has_value())));
  switch (step) {
    case Step::found: renderFound(); break;
    case Step::guide: renderGuide(); break;
    case Step::importing: renderImporting(); break;
  }
  // After the face is drawn: starting a poll may apply its first cycle at
  // once, which re-renders.
  followPolling();
}

// Builds the panel for one backup: the large form for the usable backup, the compact one for the
// rest. The caller adds the returned panel to a layout.
QWidget* PhoneImportView::backupRow(const PhoneImportModel::Backup& backup, bool full, QWidget* parent) {
  const auto r = VM::row(backup, full);
  auto* panel = new QFrame(parent);
  // For a backup with id "abc" the name is "phone.row.abc" in the large form and
  // "phone.compact.abc" in the compact one.
  panel->setObjectName(QString::fromStdString((full ? "phone.row." : "phone.compact.") + r.id));
  Theme::fill(*panel, Theme::Tint::secondary, 0.10, 8);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(6);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(panel);
  icon->setPixmap(Symbols::pixmap(QString::fromStdString(r.icon), Theme::color(QString::fromStdString(r.iconTint)),
                                  full ? 24 : 18, devicePixelRatioF()));
  top->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* name = new QLabel(QString::fromStdString(r.title), panel);
  name->setFont(Theme::font(full ? Theme::TextStyle::headline : Theme::TextStyle::callout, QFont::DemiBold));
  auto* sub = new QLabel(QString::fromStdString(r.subtitle), panel);
  Theme::style(*sub, Theme::TextStyle::caption, Theme::Tint::secondary);
  texts->addWidget(name);
  texts->addWidget(sub);
  top->addLayout(texts, 1);
  column->addLayout(top);
  auto* content = new SymbolLabel(panel, Theme::TextStyle::callout, true);
  if (r.containsMessages)
    content->set(shownText(r.content), QString::fromStdString(r.contentSymbol), "secondary", std::nullopt, QFont::Normal, false);
  else
    content->set(shownText(r.content), QString(), "secondary");
  column->addWidget(content);
  // A backup that is already a source shows that instead of the import button, so the two never
  // appear together.
  if (r.registered) {
    auto* registered = new SymbolLabel(panel, Theme::TextStyle::callout, true);
    registered->setObjectName("phone.registered");
    registered->set(QString::fromStdString(*r.registered), "checkmark.seal", "secondary");
    column->addWidget(registered);
  } else if (r.offersImport) {
    auto* import = new QPushButton(Symbols::icon("square.and.arrow.down", Theme::Tint::primary),
                                   tr("Import this backup"), panel);
    import->setObjectName("phone.import");
    import->setAutoDefault(false);
    ScreenParts::prominent(*import);
    import->setIcon(Symbols::icon("square.and.arrow.down", QColor(Qt::white)));
    // The backup is copied into the lambda, since the reference may point into the model's list or
    // at a local of renderFound(), neither of which is sure to last until the click. The state and
    // the sources are read at the click, so the import works with the current ones.
    connect(import, &QPushButton::clicked, this, [this, backup] { phone_->importBackup(backup, model_.state(), model_.sources()); });
    column->addWidget(import, 0, Qt::AlignLeft);
  }
  return panel;
}

// Notices and rows are added in reading order. A scan problem and a usable backup can both be
// present, while the "unreadable" and "none" notices come only when there is neither.
void PhoneImportView::renderFound() {
  clear(found_);
  QWidget* body = found_->parentWidget();
  // The environment's clock comes first so that the age check follows the same time as the rest of
  // the program; the system time is used only when no clock is set.
  const tessaly::TimePoint now =
      model_.environment().clock ? model_.environment().clock->now() : tessaly::TimePoint::now();
  const auto view = VM::found(phone_->backups(), phone_->scanProblem(), now);
  if (view.problem) {
    auto* panel = notice(*view.problem, body, "phone.problem");
    // The remedy is the blocked backup folder's own permissions: the button
    // opens that folder, whose properties the user changes.
    const std::string blockedFolder = phone_->scanProblem()->path();
    // The lambda holds its own copy of the path, because scanProblem() may be empty again by the
    // time it runs. With no link for the folder or no workspace the click does nothing.
    connect(panel, &NoticePanel::buttonClicked, this, [this, blockedFolder] {
      const QUrl target = PlatformWords::folder(blockedFolder);
      if (!target.isEmpty() && model_.environment().workspace) model_.environment().workspace->openUrl(target);
    });
    found_->addWidget(panel);
  }
  // Dereferencing without a check relies on the model and VM::found() agreeing on whether the list
  // holds a usable backup. A change to the rule in one place must be made in the other.
  if (view.usable) {
    const auto usable = phone_->usableBackup();
    found_->addWidget(backupRow(*usable, true, body));
  }
  if (view.unreadable) found_->addWidget(notice(*view.unreadable, body, "phone.unreadable"));
  if (view.none) found_->addWidget(notice(*view.none, body, "phone.none"));
  if (view.old) found_->addWidget(notice(*view.old, body, "phone.old"));
  if (!view.others.empty()) {
    auto* heading = new QLabel(PlatformWords::text(tr("Also on this Mac")), body);
    heading->setObjectName("phone.alsoHeading");
    heading->setFont(Theme::font(Theme::TextStyle::headline));
    found_->addWidget(heading);
    // The rows are built from the model's backups because backupRow() needs a Backup, not the
    // finished Row in view.others. The filter is the one VM::found() uses, so the heading never
    // stands alone. With backups at paths A and B and A usable, only B is listed; with neither
    // usable, both are.
    const auto usable = phone_->usableBackup();
    for (const auto& b : phone_->backups())
      if (!usable || b.path != usable->path) found_->addWidget(backupRow(b, false, body));
  }
  found_->addStretch(1);
}

// The whole guide is rebuilt even when only the connection line changes, for instance when a phone
// is plugged in.
void PhoneImportView::renderGuide() {
  clear(guide_);
  QWidget* body = guide_->parentWidget();
  const auto line = VM::connection(phone_->connectedDevice());
  auto* connection = new SymbolLabel(body, Theme::TextStyle::callout, true);
  connection->setObjectName("phone.connection");
  connection->set(QString::fromStdString(line.text), QString::fromStdString(line.symbol), QString::fromStdString(line.tint));
  guide_->addWidget(connection);

  for (const auto& step : VM::guideSteps()) {
    auto* row = new QHBoxLayout;
    auto* number = new QLabel(QString::number(step.number), body);
    number->setAlignment(Qt::AlignCenter);
    number->setFixedSize(22, 22);
    Theme::tint(*number, Theme::Tint::onAccent);
    // The last argument, 11, is half the label's 22-pixel side, which turns the square into a
    // disc; the two sizes have to change together.
    Theme::fill(*number, step.emphasised ? Theme::Tint::orange : Theme::Tint::accent, 1.0, 11);
    row->addWidget(number, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* text = new QLabel(shownText(step.text), body);
    text->setWordWrap(true);
    text->setFont(Theme::font(Theme::TextStyle::body, step.emphasised ? QFont::Bold : QFont::Normal));
    texts->addWidget(text);
    if (step.detail) {
      auto* detail = new QLabel(shownText(*step.detail), body);
      detail->setWordWrap(true);
      Theme::style(*detail, Theme::TextStyle::caption, Theme::Tint::secondary);
      texts->addWidget(detail);
    }
    row->addLayout(texts, 1);
    guide_->addLayout(row);
  }

  auto* openFolder = new QPushButton(Symbols::icon("folder", Theme::Tint::primary), shownText("Open Finder"), body);
  openFolder->setObjectName("phone.openFolder");
  openFolder->setAutoDefault(false);
  connect(openFolder, &QPushButton::clicked, this, [this] {
    // The workspace and the backup folder are looked up at the click, so a folder created while
    // the guide is open is found.
    const auto& workspace = model_.environment().workspace;
    if (!workspace) return;
    const std::string root = PhoneImportServices::system(model_.environment()).backupRoot;
    // The backup folder may not exist before the first backup is made; the home folder is opened
    // then, so the button still leads somewhere.
    const QString folder = QString::fromStdString(tessaly::FileSystem::isFolder(root) ? root : model_.homeFolder());
    workspace->openFile(folder);
  });
  guide_->addWidget(openFolder, 0, Qt::AlignLeft);

  // The spinner needs no condition, because followPolling() keeps the poll running for as long as
  // this face is the current step.
  auto* checking = new QHBoxLayout;
  checking->addWidget(ScreenParts::spinner(body));
  auto* checkingText = new QLabel(tr("Checking for a new backup…"), body);
  Theme::style(*checkingText, Theme::TextStyle::callout, Theme::Tint::secondary);
  checking->addWidget(checkingText, 1);
  guide_->addLayout(checking);

  auto* note = new QLabel(shownText("Penwold reads a backup that your Mac has already made. Apple does not allow an app to "
                            "read messages from a phone directly."),
                          body);
  note->setWordWrap(true);
  note->setContentsMargins(10, 8, 10, 8);
  Theme::fill(*note, Theme::Tint::secondary, 0.10, 8);
  Theme::style(*note, Theme::TextStyle::callout, Theme::Tint::secondary);
  guide_->addWidget(note);
  guide_->addStretch(1);
}

// The order of the tests decides what wins: a running import hides an earlier error or result, and
// an error hides a result. When none of them is present the face holds only the stretch.
void PhoneImportView::renderImporting() {
  clear(importing_);
  QWidget* body = importing_->parentWidget();
  if (phone_->isImporting()) {
    auto* row = new QHBoxLayout;
    row->addWidget(ScreenParts::spinner(body));
    auto* text = new QLabel(tr("Archiving your messages…"), body);
    text->setObjectName("phone.archiving");
    row->addWidget(text, 1);
    importing_->addLayout(row);
    auto* detail = new QLabel(tr("Reading the backup and merging it with what is already archived. Nothing in the "
                                 "backup is modified."),
                              body);
    detail->setWordWrap(true);
    Theme::style(*detail, Theme::TextStyle::callout, Theme::Tint::secondary);
    importing_->addWidget(detail);
  } else if (phone_->importError()) {
    importing_->addWidget(notice(VM::failedImport(*phone_->importError()), body, "phone.failed"));
  } else if (phone_->importResult()) {
    const auto r = VM::result(*phone_->importResult());
    auto* title = new SymbolLabel(body, Theme::TextStyle::headline, true);
    title->setObjectName("phone.imported");
    title->set(QString::fromStdString(r.title), "checkmark.circle.fill", "green");
    importing_->addWidget(title);
    auto* figures = new QHBoxLayout;
    figures->setSpacing(40);
    // Adds one number with its caption to the row. The value is text, not a number, because the
    // view model gives a dash when the unique count is unavailable. Capturing by reference is
    // sound since the lambda is used only inside this block.
    auto figure = [&](const std::string& value, const std::string& caption, const char* name) {
      auto* column = new QVBoxLayout;
      column->setSpacing(0);
      auto* number = new QLabel(QString::fromStdString(value), body);
      number->setObjectName(name);
      number->setFont(Theme::font(Theme::TextStyle::largeTitle, QFont::DemiBold));
      auto* label = new QLabel(QString::fromStdString(caption), body);
      Theme::style(*label, Theme::TextStyle::caption, Theme::Tint::secondary);
      column->addWidget(number);
      column->addWidget(label);
      figures->addLayout(column);
    };
    figure(r.messages, r.messagesCaption, "phone.messagesFigure");
    figure(r.unique, r.uniqueCaption, "phone.uniqueFigure");
    figures->addStretch(1);
    importing_->addLayout(figures);
    // The sentence is missing when the unique count is unavailable and no reason was given; the
    // figures then stand alone.
    if (r.sentence) {
      auto* sentence = new QLabel(QString::fromStdString(*r.sentence), body);
      sentence->setObjectName("phone.sentence");
      sentence->setWordWrap(true);
      Theme::style(*sentence, Theme::TextStyle::callout, Theme::Tint::secondary);
      importing_->addWidget(sentence);
    }
  }
  importing_->addStretch(1);
}

// Return is the sheet's default action, wherever the focus is (a text
// field passes it on); a disabled button ignores it.
void PhoneImportView::keyPressEvent(QKeyEvent* event) {
  // With a modifier held, the key goes to the base class like any other.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    if (close_->isEnabled() && close_->isVisible()) close_->click();
    // Accepted even when the button could not be clicked. Otherwise the event would travel on to
    // the parent, and a QDialog there would handle Return itself.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace penwold
