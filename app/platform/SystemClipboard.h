#pragma once

#include <QMimeData>

#include <memory>

#include "app/ports/Clipboard.h"

namespace penwold {

// The desktop clipboard (QClipboard).
class SystemClipboard final : public Clipboard {
 public:
  void setText(const QString& text, bool secret) override;
  QString text() const override;

  // The MIME mark that tells clipboard managers (KDE's Klipper and others
  // that follow it) not to keep an entry in their history.
  static constexpr const char* secretHintFormat = "x-kde-passwordManagerHint";

  // What setText puts on the clipboard: the plain text and, for a secret,
  // the mark with the value "secret".
  static std::unique_ptr<QMimeData> mimeData(const QString& text, bool secret);
};

}  // namespace penwold
