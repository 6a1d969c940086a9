#pragma once

#include <QString>

#include "app/shell/Theme.h"

class QBoxLayout;
class QFrame;
class QLabel;
class QWidget;

namespace penwold {

// Small pieces the backup and household screens share: rounded tinted
// cards, styled labels, a symbol beside a heading. Texts shown here go
// through PlatformWords, so a word that names a macOS place reads as its
// Linux counterpart.
namespace BackupWidgets {

// A rounded card on a faint background of `tint` ("secondary" for neutral),
// with a vertical layout inset by `inset`.
QFrame* card(const QString& objectName, const QString& tint, QWidget* parent = nullptr, int inset = 12,
             int spacing = 8);

// A word-wrapped label in a text style and tint.
QLabel* label(const QString& text, Theme::TextStyle style = Theme::TextStyle::body, const QString& tint = "primary",
              QWidget* parent = nullptr);

// A label holding a tinted symbol; hidden from accessibility (the texts
// carry the meaning).
QLabel* symbol(const QString& name, const QString& tint, int size = Theme::symbolSize, QWidget* parent = nullptr);

// A row of a symbol and a heading, added to `layout`.
void heading(QBoxLayout* layout, const QString& symbolName, const QString& symbolTint, const QString& text,
             const QString& objectName = QString());

// Removes and deletes (later) every item of a layout, nested layouts too.
void clear(QBoxLayout* layout);

// The text for this platform (PlatformWords::text of a std::string).
QString words(const std::string& text);

}  // namespace BackupWidgets
}  // namespace penwold
