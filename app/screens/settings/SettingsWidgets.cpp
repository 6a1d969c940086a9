/*
 * Makes the group boxes and labels the settings tabs are built from, turning the std::string texts
 * and tint names of the view-models into Qt strings and Theme values.
 */
#include "app/screens/settings/SettingsWidgets.h"

#include <QGroupBox>
#include <QLabel>

#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"

namespace penwold::SettingsWidgets {

QString q(const std::string& text) { return QString::fromStdString(text); }

QGroupBox* section(const QString& title, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  box->setFlat(false);
  return box;
}

QLabel* caption(const QString& text, const std::string& tint, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Theme::style(*label, Theme::TextStyle::caption, Theme::tintNamed(q(tint)));
  return label;
}

// Works on a label already in use as well as on a new one: each call replaces the pixmap, the size
// and the accessible name. The pixmap is drawn for the pixel ratio the label has at the time of
// the call.
void setSymbol(QLabel& label, const std::string& name, const std::string& tint, int size) {
  label.setPixmap(Symbols::pixmap(q(name), Theme::color(q(tint)), size, label.devicePixelRatioF()));
  label.setFixedSize(size, size);
  label.setAccessibleName(QString());
}

QLabel* symbol(const std::string& name, const std::string& tint, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  setSymbol(*label, name, tint, size);
  return label;
}

}  // namespace penwold::SettingsWidgets
