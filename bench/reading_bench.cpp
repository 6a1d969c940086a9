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
// the longest time the window's thread does not answer, in what a user
// meets: a manifest generated to its end (its memory given back after it), a
// 50,000-hit search shown in a window 1,100 px wide (texts of several lines)
// and scrolled, Health opened with a manifest present, Browse visited first
// after a start and again with its list kept, and the longest thread exported
// as a PDF from the export sheet opened over the window, to its end. Each
// screen is visited in one window shown beforehand, as the app shows its
// screens, and painted into that window's buffer. Between events the thread
// sleeps in its event loop, as the app's does. A 10 ms heartbeat timer on
// that thread measures it: between two beats, the longest stretch of the
// thread's CPU time (busy) and the longest time it was off the processor
// without waiting for one (blocked: a lock, a page fault, the disk), each
// held to a 50 ms goal, with the wall-clock gap beside them (on a loaded
// machine that also counts waiting for a core). Each is printed beside the work underneath (the job's
// time, the search and count, the manifest's summary read, the conversation
// list read).
//
//   QT_QPA_PLATFORM=offscreen bench_reading_bench [messages=1000000]
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/model/AppModel.h"
#include "app/model/ArchiveReads.h"
#include "app/model/AttachmentOpener.h"
#include "app/model/ConversationListModel.h"
#include "app/model/Executor.h"
#include "app/model/ReadingServices.h"
#include "app/screens/browse/BrowseView.h"
#include "app/screens/browse/ConversationListItems.h"
#include "app/screens/browse/ThreadColumn.h"
#include "app/screens/browse/ThreadView.h"
#include "app/screens/export/ExportConversationView.h"
#include "app/screens/health/HealthView.h"
#include "app/screens/health/ScheduledAccessPanel.h"
#include "app/screens/search/SearchView.h"
#include "app/shell/ScreenHost.h"
#include "app/support/AppModelFixture.h"
#include "app/support/FakeFileDialogs.h"
#include "app/support/ReadingFixture.h"
#include "common/Path.h"
#include "contacts/LayeredContactResolver.h"
#include "ingest/IngesterRegistry.h"
#include "proof/VorpManifest.h"
#include "run/VorpEngine.h"
#include "settings/ArchiveIdentity.h"
#include "settings/ArchiveLayout.h"
#include "store/VorpStore.h"
#include "support/TempDir.h"

namespace {

using penwold::test::ReadingFixture;

class BenchServices final : public penwold::ReadingServices {
 public:
  explicit BenchServices(std::string root)
      : root_(std::move(root)),
        resolver_(std::make_shared<tessaly::LayeredContactResolver>(
            tessaly::ContactOverrides{},
            tessaly::ContactDirectory(std::vector<tessaly::ContactDirectory::Pair>{{"+15550002001", "Adaline Byron"}}),
            tessaly::ContactsAuthorization::authorized)) {}
  std::vector<std::string> owners() const override { return {"ann"}; }
  bool hasSources() const override { return true; }
  bool isRunning() const override { return false; }
  std::string archiveRoot() const override { return root_; }
  tessaly::ResolvedName resolve(const std::string& handle) const override {
    return resolver_->resolve(handle, std::nullopt);
  }
  NameResolver nameResolver() const override {
    return [resolver = resolver_](const std::string& handle) { return resolver->resolve(handle, std::nullopt); };
  }
  void setOwnName(const std::string&, const std::string&) override {}
  void removeOwnName(const std::string&) override {}
  void goToSources() override {}
  void scanAll() override {}
  void reportError(const QString&) override {}

 private:
  std::string root_;
  std::shared_ptr<tessaly::LayeredContactResolver> resolver_;
};

double ms(const QElapsedTimer& t) {
  return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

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

// Runs the event loop until `done` or the limit. The thread sleeps between
// events, as the app's window thread does: a loop that spins keeps the
// thread on the processor, which counts the spin as the window's CPU time
// and hides any wait that only a sleeping thread meets when it wakes. A
// 5 ms tick wakes it to look at `done` and the clock.
bool waitFor(const std::function<bool()>& done, qint64 limitMs = 30000) {
  QElapsedTimer t;
  t.start();
  QTimer tick;
  tick.start(5);
  while (!done() && t.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return done();
}

int failures = 0;

void report(const char* what, double value, double floor, double target, const char* unit) {
  const bool ok = value < target;
  if (!ok) ++failures;
  std::printf("%-34s %9.2f %s   floor %8.2f %s   ratio %6.2f   target < %.0f %s   %s\n", what, value, unit, floor, unit,
              floor > 0 ? value / floor : 0.0, target, unit, ok ? "ok" : "MISSED");
}

// The window's thread CPU time so far (the bench drives the window from its
// main thread): a stall measured in it leaves out the time spent waiting for
// a core on a loaded machine.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// How long this thread has waited for a core so far (runnable, not running),
// from the scheduler's own count; 0 where the kernel does not keep it.
double threadRunQueueMs() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long running = 0, waiting = 0;
  if (!(in >> running >> waiting)) return 0;
  return static_cast<double>(waiting) / 1e6;
}

// How long the window did not answer: between two beats of a 10 ms timer on
// its thread, the longest stretch of that thread's CPU time (busy), the
// longest time it was off the processor without waiting for one beyond the
// beat's own sleep (blocked: on a lock, a page fault, the disk), and the
// longest gap of the wall clock (which also counts waiting for a core).
class Heartbeat {
 public:
  static constexpr int intervalMs = 10;
  struct Stall {
    double cpu = 0;
    double blocked = 0;
    double wall = 0;
    // When the longest blocked stretch ended, from the start.
    double blockedAt = 0;
  };

  Heartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
  }
  void start() {
    longest_ = {};
    started_.start();
    last_.start();
    lastCpu_ = threadCpuMs();
    lastQueue_ = threadRunQueueMs();
    timer_.start();
  }
  Stall stop() {
    beat();
    timer_.stop();
    return longest_;
  }

 private:
  void beat() {
    const double cpu = threadCpuMs();
    const double queue = threadRunQueueMs();
    const double wall = ms(last_);
    const double busy = cpu - lastCpu_;
    const double blocked = std::max(0.0, wall - busy - (queue - lastQueue_) - intervalMs);
    longest_.cpu = std::max(longest_.cpu, busy);
    longest_.wall = std::max(longest_.wall, wall);
    if (blocked > longest_.blocked) {
      longest_.blocked = blocked;
      longest_.blockedAt = ms(started_);
    }
    lastCpu_ = cpu;
    lastQueue_ = queue;
    last_.restart();
  }
  QTimer timer_;
  QElapsedTimer started_;
  QElapsedTimer last_;
  double lastCpu_ = 0;
  double lastQueue_ = 0;
  Stall longest_;
};

Heartbeat::Stall worst(const Heartbeat::Stall& a, const Heartbeat::Stall& b) {
  Heartbeat::Stall w;
  w.cpu = std::max(a.cpu, b.cpu);
  w.wall = std::max(a.wall, b.wall);
  w.blocked = std::max(a.blocked, b.blocked);
  w.blockedAt = a.blocked >= b.blocked ? a.blockedAt : b.blockedAt;
  return w;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " " + five;
}

// A stall beside the goal: the window thread's CPU time and its blocked
// time are each held to it; the wall clock is printed beside them, with the
// machine's load.
void reportStall(const char* what, const Heartbeat::Stall& stall, double floor) {
  constexpr double goal = 50;
  const bool ok = stall.cpu <= goal && stall.blocked <= goal;
  if (!ok) ++failures;
  std::printf(
      "%-44s %7.1f ms CPU %7.1f ms blocked  (wall %7.1f ms)   floor %8.1f ms   goal <= %.0f ms   %s   load %s\n", what,
      stall.cpu, stall.blocked, stall.wall, floor, goal, ok ? "ok" : "MISSED", loadAverage().c_str());
}

// Lets the event loop run for a while (painting, late steps, beats).
void idle(int milliseconds) {
  QElapsedTimer t;
  t.start();
  waitFor([&] { return t.elapsed() >= milliseconds; }, milliseconds);
}

// The app's window, shown once before anything is measured: each screen is
// visited inside it, through the app's own screen host, and painted into the
// window's buffer, as the app shows a screen. A screen in a window of its
// own, or grabbed into a picture, would add a new buffer of several MB per
// visit (and its first touch, costly on some machines) that no user meets.
class AppWindow {
 public:
  AppWindow() : host_(new penwold::ScreenHost(&frame_)) {
    auto* layout = new QVBoxLayout(&frame_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(host_);
    frame_.resize(1100, 900);
    frame_.show();
    paint();
    idle(50);
  }
  ~AppWindow() { leave(); }

  // Shows a screen made for this visit, as the sidebar does; the window owns it.
  template <typename Screen>
  Screen& visit(Screen* screen) {
    host_->setScreen(screen);
    return *screen;
  }
  // Releases the screen shown, as the next visit does.
  void leave() {
    host_->setScreen(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Paints the whole window now, as its next frame would.
  void paint() { frame_.repaint(); }
  QWidget& frame() { return frame_; }

 private:
  QWidget frame_;
  penwold::ScreenHost* host_;
};

// The million-message owner: one thread of a fifth of the history, the rest
// in conversations of 40; every 20th message says "birthday".
void writeLargeArchive(const std::string& root, const std::string& owner, int64_t total) {
  const char* const words[] = {"see you at eight",
                               "did you get the tickets?",
                               "ok",
                               "can you call me when you're free",
                               "On my way, traffic is terrible on the bridge this morning",
                               "lol",
                               "The plumber said Tuesday, but I would not count on it."};
  const char* const birthdays[] = {
      "Happy birthday! \xF0\x9F\x8E\x82\nHope the day is as lovely as you are. We are all thinking of you here, "
      "and the cake is waiting for the weekend when everyone can finally come over.\nCall me when you can!",
      "Happy birthday to the best brother anyone could ask for.\n\nRemember the camping trip when the tent blew "
      "into the lake and we slept in the car? Still the best weekend ever.\nLove you, see you soon",
      "happy birthday!! did you get the parcel? it should have arrived on Tuesday but the tracking says it is "
      "somewhere near the depot again, so if it is not there by Friday tell me and I will chase them"};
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
    // Every fifth message is the long thread's; the rest go round the
    // 20,000 others in turn.
    const int64_t rest = i - std::min(i / 5 + 1, longCount);
    m.handle = i % 5 == 0 && i / 5 < longCount ? std::string("+15550001000")
                                               : "+1555" + std::to_string(3000000 + (rest % 20000));
    m.chatIdentifier = m.handle;
    // The birthday wishes are real texts of several lines, as a user writes them.
    m.text = i % 20 == 0 ? std::string(birthdays[(i / 20) % 3]) + " #" + std::to_string(i)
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
  tessaly::VorpEngine(
      std::make_shared<tessaly::SourceRegistry>(home.setting("sources.json"), std::vector<tessaly::Source>{}),
      home.defaultRoot, tessaly::IngesterRegistry::standard(), nullptr, {})
      .writeStatus(status, std::nullopt);
  std::printf("\narchive: %lld messages written in %.0f ms\n", static_cast<long long>(total), ms(t));

  auto model = home.makeModel();
  const std::string storeFile = tessaly::ArchiveLayout(home.defaultRoot).storePath("ann");
  Heartbeat heartbeat;
  AppWindow window;

  // A long job to its end: the manifest, generated through the model, and
  // the moments after it, when its memory is given back.
  const long beforeManifest = rssKiB();
  t.restart();
  heartbeat.start();
  model->proof().generateManifest("ann");
  waitFor([&] { return !model->proof().isManifesting(); }, 600000);
  const double manifestTime = ms(t);
  idle(500);
  const Heartbeat::Stall manifestStall = heartbeat.stop();
  std::printf("manifest generated in %.0f ms; resident memory %+.0f MiB after it ended\n", manifestTime,
              static_cast<double>(rssKiB() - beforeManifest) / 1024.0);

  // Search: the query and count underneath, then the screen at a real size;
  // the worst of three searches, each shown and scrolled to its end.
  t.restart();
  int64_t hits = 0;
  {
    tessaly::VorpStore store(storeFile, tessaly::VorpStore::OpenMode::inspect);
    store.search("birthday", "ann", std::nullopt, std::nullopt, std::nullopt, 200);
    hits = store.searchCount("birthday", "ann");
  }
  const double searchFloor = ms(t);
  Heartbeat::Stall searchStall;
  {
    auto& search = window.visit(new penwold::SearchView(*model));
    idle(50);
    search.findChild<QLineEdit*>("queryField")->setText("birthday");
    for (int round = 0; round < 3; ++round) {
      heartbeat.start();
      QTest::keyClick(search.findChild<QLineEdit*>("queryField"), Qt::Key_Return);
      waitFor([&] { return search.searched() && !search.isSearching(); }, 120000);
      window.paint();
      idle(300);  // the rows past the first screen are measured in later turns
      auto* list = search.findChild<QListView*>("resultList");
      list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
      window.paint();
      idle(50);
      const Heartbeat::Stall stall = heartbeat.stop();
      std::printf("search round %d: longest stall %.1f ms CPU, %.1f ms blocked (wall %.1f ms)\n", round + 1, stall.cpu,
                  stall.blocked, stall.wall);
      searchStall = worst(searchStall, stall);
    }
    if (search.totalMatches() != hits)
      std::printf("search found %lld, expected %lld\n", static_cast<long long>(search.totalMatches()),
                  static_cast<long long>(hits));
    window.leave();
  }

  // Health with the manifest present: the summary read underneath.
  t.restart();
  tessaly::VorpManifest::readSummary(tessaly::VorpManifest::path(home.defaultRoot, "ann"));
  const double summaryFloor = ms(t);
  Heartbeat::Stall healthStall;
  {
    // A model that has not read the manifest yet, as after a start.
    auto started = home.makeModel();
    idle(200);
    heartbeat.start();
    window.visit(new penwold::HealthView(
        *started, new penwold::ScheduledAccessPanel(started->health(), started->state(), home.environment())));
    waitFor([&] { return started->proof().manifestStateForOwner("ann").asPresent() != nullptr; }, 120000);
    window.paint();
    idle(50);
    healthStall = heartbeat.stop();
    window.leave();
  }

  // Browse: the first visit after a start (a new model, no list kept from an
  // earlier visit), then a visit with the list kept; the list read underneath.
  t.restart();
  const auto listed = penwold::ArchiveReads::conversations(home.defaultRoot, "ann").conversations;
  const double listFloor = ms(t);
  penwold::AppEnvironment env = home.environment();
  Heartbeat::Stall browseFirstStall;
  Heartbeat::Stall browseAgainStall;
  {
    // The start-up's own reads (the manifest's summary, the status) are
    // over before Browse is opened: what is measured is the visit.
    auto started = home.makeModel();
    idle(3000);
    {
      heartbeat.start();
      auto& first = window.visit(new penwold::BrowseView(*started, env));
      window.paint();
      idle(20);
      const Heartbeat::Stall built = heartbeat.stop();
      std::printf("Browse, first visit: screen built and shown %.1f ms CPU, %.1f ms blocked (wall %.1f ms)\n",
                  built.cpu, built.blocked, built.wall);
      heartbeat.start();
      waitFor([&] { return !first.listModel().isLoading() && first.items().rowCount() > 0; }, 120000);
      window.paint();
      idle(300);  // the names of every conversation arrive
      window.paint();
      browseFirstStall = heartbeat.stop();
      std::printf("Browse, first visit: the list and its names arrive %.1f ms CPU, %.1f ms blocked (wall %.1f ms)\n",
                  browseFirstStall.cpu, browseFirstStall.blocked, browseFirstStall.wall);
      browseFirstStall = worst(browseFirstStall, built);
      if (first.items().rowCount() != static_cast<int>(listed.size()))
        std::printf("browse lists %d of %zu\n", first.items().rowCount(), listed.size());
      window.leave();
    }
    idle(50);
    {
      heartbeat.start();
      auto& again = window.visit(new penwold::BrowseView(*started, env));
      window.paint();
      waitFor([&] { return !again.listModel().isLoading(); }, 120000);
      window.paint();
      idle(300);
      window.paint();
      browseAgainStall = heartbeat.stop();
      if (again.items().rowCount() != static_cast<int>(listed.size()))
        std::printf("browse lists %d of %zu\n", again.items().rowCount(), listed.size());
      window.leave();
    }
  }

  // The longest thread exported as a PDF from the export sheet, as a user
  // does it: the sheet stays open and shows how far the export has come.
  Heartbeat::Stall exportStall;
  double exportTime = 0;
  const auto longestThread = *std::max_element(
      listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.messageCount < b.messageCount; });
  {
    auto dialogs = std::make_shared<penwold::test::FakeFileDialogs>();
    dialogs->answers.push_back(QString::fromStdString(home.home + "/longest.pdf"));
    penwold::AppEnvironment sheetEnv = home.environment();
    sheetEnv.fileDialogs = dialogs;
    // Opened over the window, as Browse opens it: a sheet modal to its window.
    penwold::ExportConversationView sheet(model->proof(), model->reading(), sheetEnv, "ann", longestThread,
                                          &window.frame());
    sheet.open();
    idle(100);
    t.restart();
    heartbeat.start();
    QTest::mouseClick(sheet.findChild<QPushButton*>("exportButton"), Qt::LeftButton);
    waitFor([&] { return !sheet.isExporting(); }, 600000);
    exportTime = ms(t);
    idle(500);
    exportStall = heartbeat.stop();
    std::printf("PDF export of %lld messages: %.0f ms, %s; longest blocked stretch ended %.0f ms in\n",
                static_cast<long long>(longestThread.messageCount), exportTime,
                sheet.result() ? "written" : sheet.problem().value_or(QString()).toStdString().c_str(),
                exportStall.blockedAt);
  }

  std::printf(
      "\nwindow stalls at %lld messages: between two beats of a 10 ms heartbeat, the longest stretch of the "
      "window thread's CPU time and of its blocked time (floor: the work underneath)\n",
      static_cast<long long>(total));
  reportStall("manifest generated, to its end and after", manifestStall, manifestTime);
  reportStall(("search, " + std::to_string(hits) + " hits shown (worst of 3)").c_str(), searchStall, searchFloor);
  reportStall("Health opened, manifest present", healthStall, summaryFloor);
  reportStall(("Browse, first visit (" + std::to_string(listed.size()) + " conversations)").c_str(), browseFirstStall,
              listFloor);
  reportStall("Browse, shown again (list kept)", browseAgainStall, listFloor);
  reportStall(("PDF export, " + std::to_string(longestThread.messageCount) + " messages, to its end").c_str(),
              exportStall, exportTime);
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
  waitFor([&] { return !browse.items().resolvingNames(); });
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
