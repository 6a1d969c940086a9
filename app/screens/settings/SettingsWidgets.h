#pragma once

#include <QString>

#include <string>

class QGroupBox;
class QLabel;
class QWidget;

namespace penwold {

// Small builders the settings tabs share: grouped-form sections, caption
// texts in a tint, and symbol labels.
namespace SettingsWidgets {

QGroupBox* section(const QString& title, QWidget* parent);
// A wrapping caption-font text in a tint named by a view-model.
QLabel* caption(const QString& text, const std::string& tint, QWidget* parent);
// A label showing a symbol in a tint at the given size.
QLabel* symbol(const std::string& name, const std::string& tint, int size, QWidget* parent);
void setSymbol(QLabel& label, const std::string& name, const std::string& tint, int size);
QString q(const std::string& text);

}  // namespace SettingsWidgets
}  // namespace penwold
