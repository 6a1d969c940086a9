/*
 * Tests how a feed's text becomes a sentence for the user, and when a check may run. The static
 * functions are tried on plain strings: compare orders two versions and verdict words the result.
 * The checks themselves go through an executor and a fetch function passed in by the test, so no
 * network is used, and their outcome arrives as the text of the finished signal. A manual executor
 * is used where a check has to be caught halfway.
 */
#include "app/model/UpdateChecker.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "BuildConfig.h"
#include "app/common/AppVersion.h"
#include "app/model/Executor.h"

namespace penwold {
namespace {

TEST(UpdateCheckerTest, VersionsCompareByTheirNumbers) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  // Parts compare as numbers, so 0.10.0 is above 0.9.3 because 10 is more than 9, and a missing
  // part counts as zero, which makes 1.0 equal to 1.0.0. Text that is not purely numbers between
  // dots gives no order at all.
  for (const Case& c : {Case{"0.2.0", "0.1.0", 1}, Case{"0.10.0", "0.9.3", 1}, Case{"1.0", "1.0.0", 0},
                        Case{"0.1.0", "0.1.1", -1}, Case{"v1.0", "1.0", std::nullopt}, Case{"", "1.0", std::nullopt},
                        Case{"1..0", "1.0", std::nullopt}, Case{"1.0-beta", "1.0", std::nullopt}}) {
    EXPECT_EQ(UpdateChecker::compare(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

TEST(UpdateCheckerTest, TheVerdictOnlySaysWhetherANewerVersionExists) {
  // The version is taken from the first line alone; the notes after it are ignored, and so is a
  // carriage return at its end.
  EXPECT_EQ(UpdateChecker::verdict("0.2.0\nnotes\n", "0.1.0").toStdString(),
            "Penwold 0.2.0 is available. You have 0.1.0.");
  EXPECT_EQ(UpdateChecker::verdict("0.1.0\r\n", "0.1.0").toStdString(), "Penwold 0.1.0 is the newest version.");
  // A feed that names an older version gets the same answer as an equal one.
  EXPECT_EQ(UpdateChecker::verdict("0.0.9", "0.1.0").toStdString(), "Penwold 0.1.0 is the newest version.");
  EXPECT_EQ(UpdateChecker::verdict("<html>", "0.1.0").toStdString(),
            "Could not check for updates: the update feed does not name a version.");
}

TEST(UpdateCheckerTest, OnlyAnHttpsFeedCanBeChecked) {
  auto executor = std::make_shared<InlineExecutor>();
  EXPECT_FALSE(UpdateChecker("", "0.1.0", executor).canCheckForUpdates());
  EXPECT_FALSE(UpdateChecker("http://updates.example/penwold.txt", "0.1.0", executor).canCheckForUpdates());
  EXPECT_TRUE(UpdateChecker("https://updates.example/penwold.txt", "0.1.0", executor).canCheckForUpdates());
}

TEST(UpdateCheckerTest, ACheckCannotStartWhileOneRuns) {
  auto executor = std::make_shared<ManualExecutor>();
  int fetches = 0;
  UpdateChecker checker("https://updates.example/penwold.txt", "0.1.0", executor, [&](const std::string& url) {
    ++fetches;
    EXPECT_EQ(url, "https://updates.example/penwold.txt");
    return std::string("0.3.1\n");
  });
  QSignalSpy finished(&checker, &UpdateChecker::finished);
  checker.check();
  // The check is only queued at this point, and that already counts as running, so the second call
  // below starts no fetch.
  EXPECT_FALSE(checker.canCheckForUpdates());
  checker.check();
  executor->runAll();
  EXPECT_EQ(fetches, 1);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0).toString(), QStringLiteral("Penwold 0.3.1 is available. You have 0.1.0."));
  EXPECT_TRUE(checker.canCheckForUpdates());
}

TEST(UpdateCheckerTest, AFailedFetchIsReported) {
  // An exception from the fetch ends up as text in the one finished signal, and the checker is
  // ready for another try afterwards.
  UpdateChecker checker("https://updates.example/penwold.txt", "0.1.0", std::make_shared<InlineExecutor>(),
                        [](const std::string&) -> std::string { throw std::runtime_error("could not resolve host"); });
  QSignalSpy finished(&checker, &UpdateChecker::finished);
  checker.check();
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0).toString(), QStringLiteral("Could not check for updates: could not resolve host"));
  EXPECT_TRUE(checker.canCheckForUpdates());
}

TEST(UpdateCheckerTest, TheVersionTextStandsInAQuestionMarkForAMissingPart) {
  EXPECT_EQ(AppVersion::text(std::string("2.1"), std::string("57")), "2.1 (57)");
  EXPECT_EQ(AppVersion::text(std::string("2.1"), std::nullopt), "2.1 (?)");
  EXPECT_EQ(AppVersion::text(std::nullopt, std::string("57")), "? (57)");
  EXPECT_EQ(AppVersion::text(std::nullopt, std::nullopt), "? (?)");
  // rfind from position 0 tests for a prefix; the part in brackets is left open.
  EXPECT_EQ(AppVersion::current().rfind(std::string(tessaly::BuildConfig::version) + " (", 0), 0u);
}

}  // namespace
}  // namespace penwold
