#pragma once

#include <QString>

#include "app/theme/Theme.h"

class QBoxLayout;
class QMargins;
class QVBoxLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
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

// Fills `screen` with a frameless vertical scroll area and returns the
// column inside it (content aligned to the top), with the given margins
// and spacing.
QVBoxLayout* scrollingColumn(QWidget* screen, const QMargins& margins, int spacing);

// A large bold screen title.
QLabel* screenTitle(const QString& text);

// A symbol beside a wrapping label in a style and tint; the label's object
// name is `objectName` + "Text".
QWidget* symbolLine(const QString& symbolName, const QString& symbolTint, const QString& text,
                    Theme::TextStyle style, const QString& textTint, const QString& objectName);

// A word-wrapped label in a text style and tint.
QLabel* label(const QString& text, Theme::TextStyle style = Theme::TextStyle::body, const QString& tint = "primary",
              QWidget* parent = nullptr);

// A label holding a tinted symbol; hidden from accessibility (the texts
// carry the meaning).
QLabel* symbol(const QString& name, const QString& tint, int size = Theme::symbolSize, QWidget* parent = nullptr);

// A row of a symbol and a heading, added to `layout`.
void heading(QBoxLayout* layout, const QString& symbolName, const QString& symbolTint, const QString& text,
             const QString& objectName = QString());

// A sheet's closing row, right-aligned: "Cancel" (object name
// "cancelButton") and the default button `confirmTitle` named
// `confirmName`. The caller connects both.
struct DialogButtons {
  QHBoxLayout* row;
  QPushButton* cancel;
  QPushButton* confirm;
};
DialogButtons dialogButtons(const QString& confirmTitle, const QString& confirmName);

// Removes and deletes (later) every item of a layout, nested layouts too.
void clear(QBoxLayout* layout);

// The text for this platform (PlatformWords::text of a std::string).
QString words(const std::string& text);

}  // namespace BackupWidgets
}  // namespace penwold
