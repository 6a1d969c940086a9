// The reading screens at scale, offscreen: an owner with a 10,000-message
// conversation and 5,000 small ones (the reading fixture). Times the
// conversation list load, opening the long thread to a painted bottom, one
// "Load earlier", a scroll through every loaded message (median frame) and a
// filter keystroke over the list (median), and the memory the screens add.
// Each figure is printed with its target and with a floor measured in the
// same run (the bare query or text test the screen does on top of), and the
// ratio to that floor.
//
// Then, over an archive of a million messages (20,000 conversations of 40
// and one thread of 200,000; every 20th message wishes a happy birthday),
// the longest time the window's thread does not answer while a 50,000-hit
// search shows its results, while Health opens with a manifest present and
// while Browse is shown again. A 10 ms heartbeat timer on that thread
// measures it: its longest gap between two beats. Each is printed beside
// the time of the query underneath (searched and counted, the manifest's
// summary read, the conversation list read).
//
//   QT_QPA_PLATFORM=offscreen bench_reading_bench [messages=1000000]
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/model/AppModel.h"
#include "app/model/ArchiveReads.h"
#include "app/model/AttachmentOpener.h"
#include "app/screens/browse/BrowseView.h"
#include "app/screens/browse/ConversationListItems.h"
#include "app/model/ConversationListModel.h"
#include "app/model/ReadingServices.h"
#include "app/screens/browse/ThreadColumn.h"
#include "app/screens/browse/ThreadView.h"
#include "app/model/Executor.h"
#include "app/screens/health/HealthView.h"
#include "app/screens/health/ScheduledAccessPanel.h"
#include "app/screens/search/SearchView.h"
#include "app/support/AppModelFixture.h"
#include "app/support/ReadingFixture.h"
#include "common/Path.h"
#include "contacts/LayeredContactResolver.h"
#include "settings/ArchiveLayout.h"
#include "ingest/IngesterRegistry.h"
#include "proof/VorpManifest.h"
#include "run/VorpEngine.h"
#include "settings/ArchiveIdentity.h"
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

bool waitFor(const std::function<bool()>& done, qint64 limitMs = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

int failures = 0;

void report(const char* what, double value, double floor, double target, const char* unit) {
  const bool ok = value < target;
  if (!ok) ++failures;
  std::printf("%-34s %9.2f %s   floor %8.2f %s   ratio %6.2f   target < %.0f %s   %s\n", what, value, unit, floor,
              unit, floor > 0 ? value / floor : 0.0, target, unit, ok ? "ok" : "MISSED");
}

// The longest gap between beats of a 10 ms timer on the window's thread:
// how long the window did not answer.
class Heartbeat {
 public:
  Heartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
  }
  void start() {
    longest_ = 0;
    last_.start();
    timer_.start();
  }
  double stop() {
    beat();
    timer_.stop();
    return longest_;
  }

 private:
  void beat() {
    longest_ = std::max(longest_, ms(last_));
    last_.restart();
  }
  QTimer timer_;
  QElapsedTimer last_;
  double longest_ = 0;
};

// Lets the event loop run for a while (painting, late steps, beats).
void idle(int milliseconds) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The million-message owner: one thread of a fifth of the history, the rest
// in conversations of 40; every 20th message says "birthday".
void writeLargeArchive(const std::string& root, const std::string& owner, int64_t total) {
  const char* const words[] = {"see you at eight", "did you get the tickets?", "ok", "can you call me when you're free",
                               "On my way, traffic is terrible on the bridge this morning", "lol",
                               "The plumber said Tuesday, but I would not count on it."};
  const int64_t longCount = total / 5;
  tessaly::VorpStore store(tessaly::ArchiveLayout(root).storePath(owner));
  const bool bulk = store.beginBulkLoad();
  std::vector<tessaly::VorpMessage> batch;
  for (int64_t i = 0; i < total; ++i) {
    tessaly::VorpMessage m;
    m.guid = "m-" + std::to_string(i);
    m.owner = owner;
    const double date = 1500000000.0 + static_cast<double>(i) * 300.0;
    m.date = tessaly::TimePoint{date};
    m.rawDate = static_cast<int64_t>((date - tessaly::referenceDateOffset) * 1e9);
    m.isFromMe = i % 2 == 0;
    m.service = "iMessage";
    m.handle = i % 5 == 0 && i / 5 < longCount ? std::string("+15550001000")
                                               : "+1555" + std::to_string(3000000 + (i % 20000));
    m.chatIdentifier = m.handle;
    m.text = i % 20 == 0 ? std::string("Happy birthday! see you soon #") + std::to_string(i)
                         : std::string(words[i % 7]) + " #" + std::to_string(i);
    m.seenIn = {i % 3 == 0 ? "mac" : "phone"};
    batch.push_back(std::move(m));
    if (static_cast<int64_t>(batch.size()) == tessaly::VorpStore::bulkLoadBatchSize) {
      store.mergeBatch(batch);
      batch.clear();
    }
  }
  if (!batch.empty()) store.mergeBatch(batch);
  if (bulk) store.endBulkLoad();
  store.rebuildSearchIndex();
}

// The three stalls at a million messages, through the program's own model
// and screens (a fake for every outside service, the real thread pools).
void millionStalls(int64_t total) {
  penwold::test::AppModelHome home;
  home.executor = std::make_shared<penwold::ThreadPoolExecutor>();
  home.registerLiveSource("mac", "ann");
  QElapsedTimer t;
  t.start();
  writeLargeArchive(home.defaultRoot, "ann", total);
  tessaly::CoverageReport status;
  status.generatedAt = tessaly::TimePoint::now();
  status.totalUniqueMessages = total;
  tessaly::VorpEngine(std::make_shared<tessaly::SourceRegistry>(home.setting("sources.json"), std::vector<tessaly::Source>{}),
                      home.defaultRoot, tessaly::IngesterRegistry::standard(), nullptr, {})
      .writeStatus(status, std::nullopt);
  std::printf("\narchive: %lld messages written in %.0f ms\n", static_cast<long long>(total), ms(t));

  auto model = home.makeModel();
  const std::string storeFile = tessaly::ArchiveLayout(home.defaultRoot).storePath("ann");

  // The manifest, generated through the model; what stays of its memory.
  const long beforeManifest = rssKiB();
  t.restart();
  model->proof().generateManifest("ann");
  waitFor([&] { return !model->proof().isManifesting(); }, 600000);
  idle(200);
  std::printf("manifest generated in %.0f ms; resident memory %+.0f MiB after it ended\n", ms(t),
              static_cast<double>(rssKiB() - beforeManifest) / 1024.0);

  Heartbeat heartbeat;

  // Search: the query and count underneath, then the screen.
  t.restart();
  int64_t hits = 0;
  {
    tessaly::VorpStore store(storeFile, tessaly::VorpStore::OpenMode::inspect);
    store.search("birthday", "ann", std::nullopt, std::nullopt, std::nullopt, 200);
    hits = store.searchCount("birthday", "ann");
  }
  const double searchFloor = ms(t);
  double searchStall = 0;
  {
    penwold::SearchView search(*model);
    search.resize(900, 700);
    search.show();
    idle(50);
    search.findChild<QLineEdit*>("queryField")->setText("birthday");
    heartbeat.start();
    QTest::mouseClick(search.findChild<QPushButton*>("searchButton"), Qt::LeftButton);
    waitFor([&] { return search.searched() && !search.isSearching(); }, 120000);
    search.grab();
    idle(50);
    searchStall = heartbeat.stop();
    if (search.totalMatches() != hits) std::printf("search found %lld, expected %lld\n",
                                                   static_cast<long long>(search.totalMatches()), static_cast<long long>(hits));
  }

  // Health with the manifest present: the summary read underneath.
  t.restart();
  tessaly::VorpManifest::readSummary(tessaly::VorpManifest::path(home.defaultRoot, "ann"));
  const double summaryFloor = ms(t);
  double healthStall = 0;
  {
    // A model that has not read the manifest yet, as after a start.
    auto started = home.makeModel();
    idle(200);
    heartbeat.start();
    penwold::HealthView health(*started, new penwold::ScheduledAccessPanel(*started, home.environment()));
    health.resize(900, 900);
    health.show();
    waitFor([&] { return started->proof().manifestStateForOwner("ann").asPresent() != nullptr; }, 120000);
    health.grab();
    idle(50);
    healthStall = heartbeat.stop();
  }

  // Browse shown once, then again: the list read underneath.
  t.restart();
  const auto listed = penwold::ArchiveReads::conversations(home.defaultRoot, "ann").conversations;
  const double listFloor = ms(t);
  penwold::AppEnvironment env = home.environment();
  {
    penwold::BrowseView first(*model, env);
    first.resize(1000, 700);
    first.show();
    waitFor([&] { return !first.listModel().isLoading() && first.items().rowCount() > 0; }, 120000);
    idle(50);
  }
  idle(50);
  double browseStall = 0;
  {
    heartbeat.start();
    penwold::BrowseView again(*model, env);
    again.resize(1000, 700);
    again.show();
    again.grab();
    waitFor([&] { return !again.listModel().isLoading(); }, 120000);
    again.grab();
    idle(50);
    browseStall = heartbeat.stop();
    if (again.items().rowCount() != static_cast<int>(listed.size())) std::printf("browse lists %d of %zu\n",
                                                                              again.items().rowCount(), listed.size());
  }

  std::printf("\nwindow stalls at %lld messages (longest gap of a 10 ms heartbeat; floor: the query underneath)\n",
              static_cast<long long>(total));
  std::printf("search of %lld hits, results shown\n", static_cast<long long>(hits));
  report("  longest stall", searchStall, searchFloor, 100, "ms");
  std::printf("Health opened, manifest present\n");
  report("  longest stall", healthStall, summaryFloor, 100, "ms");
  std::printf("Browse shown again (%zu conversations)\n", listed.size());
  report("  longest stall", browseStall, listFloor, 100, "ms");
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

  millionStalls(argc > 1 ? std::atoll(argv[1]) : 1000000);
  return failures == 0 ? 0 : 1;
}
