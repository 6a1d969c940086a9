#pragma once

#include <QString>

namespace penwold {

// The clipboard. A secret (a recovery phrase, a link code) is marked so that
// clipboard managers do not keep it in their history.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void setText(const QString& text, bool secret) = 0;
  virtual QString text() const = 0;
};

}  // namespace penwold
