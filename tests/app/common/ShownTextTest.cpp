#include "app/common/ShownText.h"

#include <gtest/gtest.h>

namespace penwold {
namespace {

TEST(ShownTextTest, ReplacedWordsKeepSentenceCase) {
  // Opening a sentence, at the start and after a full stop.
  EXPECT_EQ(shownText("macOS hides your messages from apps until you allow this.").toStdString(),
            "The system hides your messages from apps until you allow this.");
  EXPECT_EQ(shownText("Paste the second path. Finder hides the inside.").toStdString(),
            "Paste the second path. The file manager hides the inside.");
  // Inside a sentence the replacement stays lower case.
  EXPECT_EQ(shownText("Your messages live in a folder macOS hides from apps.").toStdString(),
            "Your messages live in a folder the system hides from apps.");
  // Texts without a macOS place come back unchanged.
  EXPECT_EQ(shownText("e.g. nothing here").toStdString(), "e.g. nothing here");
}

}  // namespace
}  // namespace penwold
