#include "app/model/HealthWatch.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempDir.h"

namespace penwold {
namespace {

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

// Replaced as the engine writes its reports: a new file renamed over the old.
void replace(const std::string& path, const std::string& text) {
  write(path + ".tmp", text);
  std::filesystem::rename(path + ".tmp", path);
}

// Waits for the watch to speak, at most a few seconds; says whether it did.
bool heard(QSignalSpy& changed) {
  for (int i = 0; i < 50 && changed.isEmpty(); ++i) changed.wait(100);
  const bool any = !changed.isEmpty();
  changed.clear();
  return any;
}

// A report replaced by a rename again and again is heard each time; a look
// with nothing changed says nothing.
TEST(HealthWatch, HearsAFileReplacedByARenameEachTime) {
  tessaly::test::TempDir dir;
  const std::string folder = dir.file("machines");
  std::filesystem::create_directories(folder);
  const std::string report = folder + "/this.json";
  write(report, "1");
  HealthWatch watch;
  watch.watch({report});
  QSignalSpy changed(&watch, &HealthWatch::changed);
  watch.look();
  EXPECT_TRUE(changed.isEmpty());
  for (const char* night : {"22", "333", "4444"}) {
    SCOPED_TRACE(night);
    replace(report, night);
    EXPECT_TRUE(heard(changed));
  }
}

// The folder goes with its drive: the watch drops it without harm, says the
// file is gone, and watches it again once it is back.
TEST(HealthWatch, AFolderThatGoesAndComesBackIsWatchedAgain) {
  tessaly::test::TempDir dir;
  const std::string folder = dir.file("drive/archive");
  std::filesystem::create_directories(folder);
  const std::string log = folder + "/ingest.error.log";
  write(log, "a");
  HealthWatch watch;
  watch.watch({log, dir.file("never/there.json")});
  QSignalSpy changed(&watch, &HealthWatch::changed);

  std::filesystem::remove_all(dir.file("drive"));
  watch.look();
  EXPECT_EQ(changed.size(), 1);
  changed.clear();
  watch.look();
  EXPECT_TRUE(changed.isEmpty());

  std::filesystem::create_directories(folder);
  write(log, "b");
  watch.look();  // the poll's look: the file is back, and watched again
  EXPECT_EQ(changed.size(), 1);
  changed.clear();
  std::ofstream(log, std::ios::app) << "ERROR: c\n";
  EXPECT_TRUE(heard(changed));
}

}  // namespace
}  // namespace penwold
