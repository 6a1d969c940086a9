/*
 * Appends each copy to a list and reads the newest one back as the text.
 */
#include "app/support/FakeClipboard.h"

namespace penwold::test {

void FakeClipboard::setText(const QString& text, bool secret) {
  copies.push_back({text, secret});
}

QString FakeClipboard::text() const {
  return copies.empty() ? QString() : copies.back().text;
}

}  // namespace penwold::test
