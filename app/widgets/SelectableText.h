#pragma once

#include <QTextEdit>

namespace penwold {

// Read-only text that the user can select and copy, wrapped at word
// boundaries or, for a long path or key without spaces, anywhere, and as
// tall as its text. A label cannot break a long path, so it would be cut.
class SelectableText final : public QTextEdit {
  Q_OBJECT

 public:
  explicit SelectableText(QWidget* parent = nullptr);

  void setPlainTextFitting(const QString& text);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit();
};

}  // namespace penwold
