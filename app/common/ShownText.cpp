#include "app/common/ShownText.h"

#include "app/common/PlatformWords.h"

namespace penwold {

QString shownText(const std::string& text) {
  const QString original = QString::fromStdString(text);
  QString shown = PlatformWords::text(original);
  if (shown == original) return shown;
  // A replaced phrase that now opens a sentence: at the start, or after ". ".
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const bool opens = i == 0 || (i >= 2 && shown[i - 1] == ' ' && shown[i - 2] == '.');
    if (opens && shown[i].isLower()) shown[i] = shown[i].toUpper();
  }
  return shown;
}

}  // namespace penwold
