// The reading screens at scale, offscreen: an owner with a 10,000-message
// conversation and 5,000 small ones (the reading fixture). Times the
// conversation list load, opening the long thread to a painted bottom, one
// "Load earlier", a scroll through every loaded message (median frame) and a
// filter keystroke over the list (median), and the memory the screens add.
// Each figure is printed with its target and with a floor measured in the
// same run (the bare query or text test the screen does on top of), and the
// ratio to that floor.
//
//   QT_QPA_PLATFORM=offscreen bench_reading_bench
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/model/ArchiveReads.h"
#include "app/model/AttachmentOpener.h"
#include "app/screens/browse/BrowseView.h"
#include "app/screens/browse/ConversationListItems.h"
#include "app/model/ConversationListModel.h"
#include "app/model/ReadingServices.h"
#include "app/screens/browse/ThreadColumn.h"
#include "app/screens/browse/ThreadView.h"
#include "app/model/Executor.h"
#include "app/support/ReadingFixture.h"
#include "contacts/LayeredContactResolver.h"
#include "store/VorpStore.h"
#include "support/TempDir.h"

namespace {

using penwold::test::ReadingFixture;

class BenchServices final : public penwold::ReadingServices {
 public:
  explicit BenchServices(std::string root)
      : root_(std::move(root)),
        resolver_({}, tessaly::ContactDirectory(std::vector<tessaly::ContactDirectory::Pair>{{"+15550002001", "Adaline Byron"}}),
                  tessaly::ContactsAuthorization::authorized) {}
  std::vector<std::string> owners() const override { return {"ann"}; }
  bool hasSources() const override { return true; }
  bool isRunning() const override { return false; }
  std::string archiveRoot() const override { return root_; }
  tessaly::ResolvedName resolve(const std::string& handle) const override {
    return resolver_.resolve(handle, std::nullopt);
  }
  void setOwnName(const std::string&, const std::string&) override {}
  void removeOwnName(const std::string&) override {}
  void goToSources() override {}
  void scanAll() override {}
  void reportError(const QString&) override {}

 private:
  std::string root_;
  tessaly::LayeredContactResolver resolver_;
};

double ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long rssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

int failures = 0;

void report(const char* what, double value, double floor, double target, const char* unit) {
  const bool ok = value < target;
  if (!ok) ++failures;
  std::printf("%-34s %9.2f %s   floor %8.2f %s   ratio %6.2f   target < %.0f %s   %s\n", what, value, unit, floor,
              unit, floor > 0 ? value / floor : 0.0, target, unit, ok ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);

  tessaly::test::TempDir dir;
  QElapsedTimer t;
  t.start();
  ReadingFixture::write(dir.path());
  std::printf("fixture: 10,000 + 5,000 conversations written in %.0f ms\n", ms(t));
  const long rssStart = rssKiB();

  BenchServices services(dir.path());
  penwold::AppEnvironment env;
  env.executor = std::make_shared<penwold::ThreadPoolExecutor>();

  // Floors: the bare queries.
  t.restart();
  const auto bare = penwold::ArchiveReads::conversations(dir.path(), "ann").conversations;
  const double listFloor = ms(t);
  tessaly::VorpStore::ConversationSummary longest = bare.front();
  t.restart();
  penwold::ArchiveReads::page(dir.path(), "ann", longest.key, {9800, 200});
  const double pageFloor = ms(t);

  // The conversation list, loaded and painted.
  penwold::BrowseView browse(services, env);
  browse.resize(1000, 700);
  t.restart();
  browse.show();
  waitFor([&] { return browse.items().rowCount() == 5001; });
  browse.grab();
  const double listLoad = ms(t);

  // A filter keystroke over 5,000 conversations, list repainted.
  auto* filter = browse.findChild<QLineEdit*>("filterField");
  std::vector<double> keystrokes;
  std::vector<double> keystrokeFloors;
  const std::string typed = "adamant";
  std::vector<QString> names;
  for (int r = 0; r < browse.items().rowCount(); ++r)
    names.push_back(browse.items().data(browse.items().index(r), Qt::DisplayRole).toString());
  for (int round = 0; round < 5; ++round) {
    filter->clear();
    QApplication::processEvents();
    QString prefix;
    for (char c : typed) {
      prefix += QLatin1Char(c);
      t.restart();
      int kept = 0;
      for (const QString& n : names) kept += n.contains(prefix, Qt::CaseInsensitive) ? 1 : 0;
      keystrokeFloors.push_back(ms(t) + kept * 0.0);
      t.restart();
      QTest::keyClick(filter, c);
      browse.grab();
      keystrokes.push_back(ms(t));
    }
  }
  filter->clear();
  QApplication::processEvents();

  // Opening the long thread to a painted bottom.
  penwold::AttachmentOpener opener(env.executor, nullptr);
  t.restart();
  penwold::ThreadView thread(services, env, opener, "ann", longest);
  thread.resize(700, 700);
  thread.show();
  waitFor([&] { return thread.model().hasFirstPage(); });
  thread.column().layoutNow();
  thread.grab();
  const double open = ms(t);

  // One "Load earlier", painted.
  t.restart();
  thread.column().verticalScrollBar()->setValue(0);
  QTest::mouseClick(thread.column().loadEarlierButton(), Qt::LeftButton);
  waitFor([&] { return thread.model().messages().size() == 400 && !thread.model().isLoading(); });
  thread.grab();
  const double page = ms(t);

  // Everything else, then a scroll through all 10,000 at half a screen a frame.
  while (thread.model().showsLoadEarlier()) {
    const size_t before = thread.model().messages().size();
    thread.model().loadEarlier();
    waitFor([&] { return thread.model().messages().size() > before && !thread.model().isLoading(); });
  }
  QScrollBar* bar = thread.column().verticalScrollBar();
  std::vector<double> frames;
  int maxBubbles = 0;
  for (int value = 0; value <= bar->maximum(); value += bar->pageStep() / 2) {
    t.restart();
    bar->setValue(value);
    thread.column().viewport()->repaint();
    frames.push_back(ms(t));
    maxBubbles = std::max(maxBubbles, thread.column().bubbleWidgetCount());
  }
  t.restart();
  for (int i = 0; i < 20; ++i) thread.column().viewport()->repaint();
  const double frameFloor = ms(t) / 20;
  QApplication::processEvents();
  const double growthMiB = static_cast<double>(rssKiB() - rssStart) / 1024.0;

  std::printf("\nreading screens (10,000-message thread, 5,000 small conversations)\n");
  report("conversation list load", listLoad, listFloor, 500, "ms");
  report("open thread to painted bottom", open, pageFloor, 300, "ms");
  report("one Load earlier", page, pageFloor, 150, "ms");
  report("scroll frame (median)", median(frames), frameFloor, 16, "ms");
  report("filter keystroke (median)", median(keystrokes), median(keystrokeFloors), 20, "ms");
  report("memory growth", growthMiB, 0, 150, "MiB");
  std::printf("frames %zu, slowest %.2f ms; at most %d bubble widgets alive\n", frames.size(),
              *std::max_element(frames.begin(), frames.end()), maxBubbles);
  return failures == 0 ? 0 : 1;
}
