#pragma once

#include <QString>

#include <vector>

#include "app/ports/Clipboard.h"

namespace penwold::test {

// An in-memory clipboard that remembers every copy and whether it was
// marked secret.
class FakeClipboard final : public Clipboard {
 public:
  struct Copy {
    QString text;
    bool secret;
  };

  void setText(const QString& text, bool secret) override;
  QString text() const override;

  std::vector<Copy> copies;
};

}  // namespace penwold::test
