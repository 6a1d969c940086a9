/*
 * Builds a centred column of symbol, title, description and button, once, in the constructor.
 * Parts without content are not created at all, so they take up no spacing.
 */
#include "app/screens/browse/ReadingPlaceholder.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/theme/ReadingStyle.h"
#include "app/theme/Theme.h"

namespace penwold {

ReadingPlaceholder::ReadingPlaceholder(const QString& symbol, const QString& title, const QString& description,
                                       const QString& buttonTitle, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(8);
  // This stretch and the equal one at the end share the spare height, which keeps the content in
  // the vertical middle.
  layout->addStretch(1);
  const QIcon icon = ReadingStyle::symbol(symbol);
  // An unknown symbol gives no label, rather than an empty one that would push the title down.
  if (!icon.isNull()) {
    auto* image = new QLabel(this);
    image->setPixmap(icon.pixmap(40, 40));
    image->setAlignment(Qt::AlignCenter);
    layout->addWidget(image);
  }
  title_ = new QLabel(title, this);
  title_->setObjectName(QStringLiteral("placeholderTitle"));
  QFont titleFont = ReadingStyle::title3();
  titleFont.setBold(true);
  title_->setFont(titleFont);
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  layout->addWidget(title_);
  if (!description.isEmpty()) {
    auto* text = new QLabel(description, this);
    text->setObjectName(QStringLiteral("placeholderDescription"));
    text->setFont(ReadingStyle::callout());
    Theme::tint(*text, Theme::Tint::secondary);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
  }
  // Without a button title button_ stays null, so users of button() must test it. In a dialog,
  // Enter presses the default button.
  if (!buttonTitle.isEmpty()) {
    button_ = new QPushButton(buttonTitle, this);
    button_->setObjectName(QStringLiteral("placeholderButton"));
    button_->setDefault(true);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
  }
  layout->addStretch(1);
}

}  // namespace penwold
