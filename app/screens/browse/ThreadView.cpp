/*
 * Assembles one conversation's screen: a toolbar with the title and export button above a
 * scrolling message column. The constructor makes the model and image cache first, because the
 * column takes references to both. Messages are not read until the first show event calls
 * loadLatest(). Errors from the model go to the shared services, attachment requests from the
 * column go to the opener, and an export click becomes a signal for the host.
 */
#include "app/screens/browse/ThreadView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/model/AttachmentOpener.h"
#include "app/screens/browse/ImageCache.h"
#include "app/model/ReadingServices.h"
#include "app/theme/ReadingStyle.h"
#include "app/screens/browse/ThreadColumn.h"

namespace penwold {

ThreadView::ThreadView(ReadingServices& services, const AppEnvironment& env, AttachmentOpener& opener,
                       const QString& owner, const tessaly::VorpStore::ConversationSummary& conversation,
                       QWidget* parent, ThreadModel::PageReader reader)
    : QWidget(parent), services_(services) {
  setObjectName(QStringLiteral("threadView"));
  // The archive root is passed as a callback, so it is looked up when called and not fixed here.
  // The lambda holds `services` by reference, which must therefore outlive the model's use of it.
  model_ = new ThreadModel(
      env.executor, [&services] { return services.archiveRoot(); }, owner, conversation, this, std::move(reader));
  connect(model_, &ThreadModel::errorReported, &services_, &ReadingServices::reportError);
  images_ = new ImageCache(env.executor, devicePixelRatioF(), this);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("threadToolbar"));
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(16, 8, 12, 8);
  title_ = new QLabel(bar);
  title_->setObjectName(QStringLiteral("threadTitle"));
  QFont titleFont = ReadingStyle::body();
  titleFont.setBold(true);
  title_->setFont(titleFont);
  export_ = new QToolButton(bar);
  export_->setObjectName(QStringLiteral("exportButton"));
  export_->setText(QStringLiteral("Export…"));
  export_->setIcon(ReadingStyle::symbol(QStringLiteral("square.and.arrow.up")));
  export_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  export_->setToolTip(QStringLiteral("Export this conversation as JSON, CSV or PDF with a seal file beside it"));
  barLayout->addWidget(title_, 1);
  barLayout->addWidget(export_);

  column_ = new ThreadColumn(*model_, services_, *images_, this);
  connect(column_, &ThreadColumn::openRequested, &opener,
          [&opener](const tessaly::VorpStore::AttachmentRef& a, const std::string& file) {
            // An attachment with no content hash is passed on with an empty string in its place.
            opener.open(file, a.contentHash.value_or(std::string()), a.originalFilename);
          });
  connect(column_, &ThreadColumn::showInFolderRequested, &opener,
          [&opener](const std::string& file) { opener.showInFolder(file); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar);
  layout->addWidget(column_, 1);

  connect(export_, &QToolButton::clicked, this,
          [this] { Q_EMIT exportRequested(model_->owner(), model_->conversation()); });
  // The name is resolved outside this view and may change while it is open, so the title is set
  // again on each change as well as once below.
  connect(&services_, &ReadingServices::namesChanged, this, &ThreadView::updateTitle);
  updateTitle();
}

ThreadView::~ThreadView() = default;

void ThreadView::updateTitle() {
  const QString name = QString::fromStdString(services_.resolve(model_->conversation().key).display);
  title_->setText(name);
  setWindowTitle(name);
}

void ThreadView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event each time the widget reappears, for example after a tab switch. The flag
  // keeps the first page from being requested again.
  if (started_) return;
  started_ = true;
  model_->loadLatest();
}

}  // namespace penwold
