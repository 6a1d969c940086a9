/*
 * Slides and fades a strip holding one message by animating its own maximum height together with
 * an opacity effect. setError() sets the text and showing_, then either starts both animations or,
 * if the strip is already showing, adjusts the height at once. showing_ changes before the
 * animation does, and the widget is hidden only when a slide out has finished. resizeEvent() keeps
 * the content placed and corrects the height when the width changes.
 */
#include "app/shell/ErrorBanner.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QToolButton>

#include <algorithm>

#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"

namespace penwold {

ErrorBanner::ErrorBanner(QWidget* parent)
    : QWidget(parent),
      content_(new QWidget(this)),
      message_(new QLabel(content_)),
      dismiss_(new QToolButton(content_)),
      opacity_(new QGraphicsOpacityEffect(this)),
      slide_(new QPropertyAnimation(this, "maximumHeight", this)),
      fade_(new QPropertyAnimation(opacity_, "opacity", this)) {
  setObjectName(QStringLiteral("errorBanner"));
  setAttribute(Qt::WA_StyledBackground, false);
  setAccessibleName(QString());

  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(14, 9, 14, 9);
  row->setSpacing(8);

  auto* icon = new QLabel(content_);
  icon->setObjectName(QStringLiteral("errorBannerSymbol"));
  icon->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), Theme::Tint::orange,
                                  Theme::symbolSize, devicePixelRatioF()));
  icon->setAlignment(Qt::AlignTop);
  // The symbol sits on the first line's baseline, not at the block's middle.
  icon->setContentsMargins(0, 1, 0, 0);
  row->addWidget(icon, 0, Qt::AlignTop);

  message_->setObjectName(QStringLiteral("errorBannerText"));
  message_->setFont(Theme::font(Theme::TextStyle::callout));
  message_->setWordWrap(true);
  // Markup inside an error message is shown as typed, not rendered.
  message_->setTextFormat(Qt::PlainText);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  row->addWidget(message_, 1, Qt::AlignTop);

  row->addSpacing(8);

  dismiss_->setObjectName(QStringLiteral("dismissError"));
  dismiss_->setAutoRaise(true);
  dismiss_->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill"), Theme::Tint::secondary));
  dismiss_->setIconSize(QSize(Theme::symbolSize, Theme::symbolSize));
  dismiss_->setAccessibleName(QStringLiteral("Dismiss error"));
  dismiss_->setToolTip(QStringLiteral("Dismiss error"));
  dismiss_->setCursor(Qt::PointingHandCursor);
  dismiss_->setAutoRaise(true);
  row->addWidget(dismiss_, 0, Qt::AlignTop);
  // The button only reports the press; the banner stays until setError() is called without a text.
  connect(dismiss_, &QToolButton::clicked, this, &ErrorBanner::dismissed);

  // The effect covers the banner and its children, so one value fades background, symbol and text
  // together.
  setGraphicsEffect(opacity_);
  opacity_->setOpacity(0.0);
  for (QPropertyAnimation* animation : {slide_, fade_}) {
    animation->setDuration(animationMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
  }
  // A slide in ends here too, with showing_ true, and must leave the banner visible.
  connect(slide_, &QPropertyAnimation::finished, this, [this] {
    if (!showing_) hide();
  });
  // animateTo() starts from the current maximum height, so the first slide begins at zero.
  setMaximumHeight(0);
  hide();
}

QString ErrorBanner::text() const {
  // While the banner slides out the label still holds the old message for the fade, but callers
  // already get an empty text.
  return showing_ ? message_->text() : QString();
}

bool ErrorBanner::isAnimating() const {
  return slide_->state() == QAbstractAnimation::Running || fade_->state() == QAbstractAnimation::Running;
}

void ErrorBanner::setError(const std::optional<QString>& text) {
  if (text) {
    message_->setText(*text);
    setAccessibleName(QStringLiteral("Error: ") + *text);
    if (!showing_) {
      showing_ = true;
      animateTo(true);
    } else {
      // A new text in place: the height follows it without a slide.
      slide_->stop();
      // The slide is stopped first because it would overwrite this height on its next step. A fade
      // under way is left to finish.
      setMaximumHeight(fullHeight());
      updateGeometry();
      // Called directly, since a text of the same height brings no resize event.
      placeContent();
    }
  } else if (showing_) {
    showing_ = false;
    setAccessibleName(QString());
    animateTo(false);
  }
}

// The height the wrapped text needs at the current width, plus one pixel for the line along the
// bottom: content 40 high gives 41. A width of zero falls back to the content's preferred width.
int ErrorBanner::fullHeight() const {
  const int w = width() > 0 ? width() : content_->sizeHint().width();
  return content_->layout()->hasHeightForWidth() ? content_->layout()->totalHeightForWidth(w) + 1
                                                 : content_->sizeHint().height() + 1;
}

void ErrorBanner::animateTo(bool shown) {
  slide_->stop();
  fade_->stop();
  if (shown) show();
  // Both animations start from the values reached so far. A banner cleared when it is 20 pixels
  // high slides from 20 to 0, without jumping to full height first.
  slide_->setStartValue(maximumHeight());
  slide_->setEndValue(shown ? fullHeight() : 0);
  fade_->setStartValue(opacity_->opacity());
  fade_->setEndValue(shown ? 1.0 : 0.0);
  slide_->start();
  fade_->start();
}

QSize ErrorBanner::sizeHint() const {
  return QSize(content_->sizeHint().width(), fullHeight());
}

// Lets the layout squeeze the banner down to nothing during the slide.
QSize ErrorBanner::minimumSizeHint() const {
  return QSize(0, 0);
}

void ErrorBanner::placeContent() {
  // With a full height of 41 and the strip at 11, the content is 40 high at y = -30. Its lower end
  // shows, and the last pixel row stays free for the line paintEvent() draws.
  const int h = fullHeight();
  // The content keeps its full height and is clipped while the strip
  // slides, so the text comes down from the top edge rather than reflowing.
  content_->setGeometry(0, std::min(0, height() - h), width(), h - 1);
}

void ErrorBanner::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeContent();
  const int h = fullHeight();
  // A narrower banner wraps into more lines and needs a new limit. During a slide the animation
  // owns that limit, and comparing first avoids setting the same height again on every resize.
  if (showing_ && slide_->state() != QAbstractAnimation::Running && maximumHeight() != h) {
    setMaximumHeight(h);
    updateGeometry();
  }
}

void ErrorBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::color(Theme::Tint::orange, 0.12));
  painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::color(Theme::Tint::quaternary));
}

}  // namespace penwold
