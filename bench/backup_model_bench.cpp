// The app's backup of an archive as the Backup screen starts it
// (BackupModel::backUp: a consistent snapshot of vorp.db, sealed part by
// part, resumable), to a folder destination and to a loopback S3 server
// (s3rver), each run in a fresh process of its own (this program started
// again, not a fork that shares the parent's pages) so that its peak memory
// is its own. Floors in the same run: for the folder, the standard tools
// doing the same work one after another (sqlite3 .backup to a temporary
// file, openssl enc -aes-256-ctr of it, cp to the destination, sync), each
// step of the backup printed beside its tool; for S3, the same multipart
// upload without sealing or snapshot plus a ranged download of the same
// bytes a part at a time (the backup reads back what it sent). Memory must
// stay under 2 × part size + 40 MB whatever the size. Then each backup is
// interrupted after two parts and run again: the bytes stored twice must
// not exceed one part.
//
//   bench_backup_model_bench [MiB]      (default 300)
//
// Exits 1 when a backup it times fails.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/BenchData.h"
#include "platform/LargeBuffers.h"
#include "platform/SecretStoreInMemory.h"
#include "app/model/BackupModel.h"
#include "app/ports/Clock.h"
#include "app/model/Executor.h"
#include "backup/BackupError.h"
#include "backup/DatabaseSnapshot.h"
#include "backup/LocalDestination.h"
#include "backup/S3Destination.h"
#include "common/Digest.h"
#include "common/Path.h"
#include "crypto/VorpCrypto.h"
#include "crypto/VorpKeyMaterial.h"
#include "support/ForwardingDestination.h"
#include "support/S3rverPeer.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace tessaly;
using penwold::BackupModel;
using penwold::DestinationConfig;

constexpr const char* kService = "org.tessaly.Penwold.bench";

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

class SystemClock final : public penwold::Clock {
 public:
  TimePoint now() const override { return TimePoint::now(); }
};


// Where one backup's time went, seen from its destination: everything
// before the large upload starts is the snapshot; inside it, the time in
// the sealing transform is sealing and the rest is reading, writing and
// the final fsync; after it, the read-back of every part against what was
// sent, waiting for the whole-file digest, and the status record.
struct StepTimes {
  SteadyClock::time_point uploadStart{};
  SteadyClock::time_point uploadEnd{};
  double sealing = 0;
};

// Counts what a large upload stores, times its steps, and can fail after
// some parts.
class Probe final : public test::ForwardingDestination {
 public:
  Probe(std::shared_ptr<const BackupDestination> inner, int failAfter, int64_t* stored, StepTimes* times)
      : inner_(std::move(inner)), failAfter_(failAfter), stored_(stored), times_(times) {}
  ResumeState storeLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                         const std::optional<ResumeState>& resume, const ProgressCallback& progress,
                         const CheckpointCallback& checkpoint, const CancelTest& isCancelled,
                         const BeforeCompleting& beforeCompleting) const override {
    int seen = 0;
    const Transform timed = [&](Bytes& part) {
      const auto start = SteadyClock::now();
      transform(part);
      times_->sealing += secondsSince(start);
    };
    // What the store holds is what the checkpoints say was stored: a part
    // sealed ahead of its turn and never sent is not counted.
    int64_t recorded = resume ? resume->uploadedBytes : 0;
    const CheckpointCallback failing = [&](const ResumeState& state) {
      checkpoint(state);
      // A destination that starts over counts again from nothing.
      if (state.uploadedBytes < recorded) recorded = 0;
      *stored_ += state.uploadedBytes - recorded;
      recorded = state.uploadedBytes;
      if (failAfter_ > 0 && ++seen == failAfter_) throw BackupError::transport("interrupted by the benchmark");
    };
    times_->uploadStart = SteadyClock::now();
    ResumeState state =
        inner_->putLarge(key, localFile, timed, resume, progress, failing, isCancelled, beforeCompleting);
    times_->uploadEnd = SteadyClock::now();
    return state;
  }

 private:
  const BackupDestination& next() const override { return *inner_; }

  std::shared_ptr<const BackupDestination> inner_;
  int failAfter_;
  int64_t* stored_;
  StepTimes* times_;
};

struct RunResult {
  double seconds = 0;
  int64_t stored = 0;
  bool ok = false;
  double peakMiB = 0;
  double snapshot = 0;  // start to the large upload's start
  double sealing = 0;   // inside the sealing transform
  double writing = 0;   // the rest of the large upload: read, write, fsync
  double after = 0;     // the upload's end to the backup's end
  double upload() const { return sealing + writing; }
};

// The first argument of this program started again to run one backup
// (runChild); the next is the descriptor of the pipe it reports to.
constexpr const char* kChildFlag = "--child";

// One backUp, in the process the parent started for it: its time, the
// bytes its large upload stored and whether it succeeded, written to `out`.
void childBackUp(int out, const std::string& settings, const std::string& vorp, const DestinationConfig& config,
                 const std::string& s3Endpoint, int failAfter) {
  int64_t stored = 0;
  StepTimes times;
  BackupModel::Services services;
  services.executor = std::make_shared<penwold::InlineExecutor>();
  auto secrets = std::make_shared<SecretStoreInMemory>();
  services.secrets = secrets;
  services.clock = std::make_shared<SystemClock>();
  services.service = kService;
  services.adapter = [&](BackupModel::DestinationPtr built, const DestinationConfig&) -> BackupModel::DestinationPtr {
    if (const auto* s3 = dynamic_cast<const S3Destination*>(built.get()))
      built = std::make_shared<S3Destination>(s3->id(), s3->displayName(), s3->protectionNote(), s3->bucket(),
                                              s3Endpoint, s3->signer(), s3->storageClass(),
                                              std::make_shared<HttpSession>());
    return std::make_shared<Probe>(built, failAfter, &stored, &times);
  };
  // The key and credentials live in memory only: each child sets up the
  // same key (a fixed test key).
  secrets->write(kService, "owner-key.bench", std::string(32, '\x42'));
  secrets->write(kService, "recovery-confirmed.bench", "confirmed");
  secrets->write(kService, "destination." + config.id,
                 R"({"accessKeyID":"S3RVER","secretAccessKey":"S3RVER","accountID":"bench"})");
  BackupModel model(settings, "bench", services);
  const auto start = SteadyClock::now();
  model.backUp("bench", QString::fromStdString(vorp), config);
  RunResult r;
  const auto end = SteadyClock::now();
  r.seconds = std::chrono::duration<double>(end - start).count();
  r.stored = stored;
  if (times.uploadEnd > times.uploadStart) {
    r.snapshot = std::chrono::duration<double>(times.uploadStart - start).count();
    r.sealing = times.sealing;
    r.writing = std::chrono::duration<double>(times.uploadEnd - times.uploadStart).count() - times.sealing;
    r.after = std::chrono::duration<double>(end - times.uploadEnd).count();
  }
  r.ok = !model.lastResult().isNull();
  if (!r.ok && failAfter == 0) std::fprintf(stderr, "  backup failed: %s\n", model.lastError().toUtf8().constData());
  (void)!write(out, &r, sizeof r);
}

// One backUp in a fresh process (this program started again): a fork would
// share the parent's pages, and the parent's own buffers would count in the
// child's peak. The child's peak memory is its own.
RunResult runChild(const std::string& settings, const std::string& vorp, const DestinationConfig& config,
                   const std::string& s3Endpoint, int failAfter) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const bool s3 = config.kind == DestinationConfig::Kind::awsS3;
  std::vector<std::string> args = {"/proc/self/exe", kChildFlag,  std::to_string(fds[1]),
                                   settings,         vorp,        config.id,
                                   s3 ? "s3" : "folder",
                                   s3 ? config.bucket.value_or("") : config.localRoot.value_or(""),
                                   s3 ? config.region.value_or("") : "",
                                   s3Endpoint,       std::to_string(failAfter)};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  RunResult r;
  const bool reported = read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!reported) {
    std::fprintf(stderr, "  the backup's process ended without a report\n");
    r = RunResult{};
  }
  r.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return r;
}

// The child's side of runChild: its arguments back into a configuration.
int childMain(int argc, char** argv) {
  if (argc != 10) return 2;
  // Set up as the app's process is.
  LargeBuffers::returnWhenFreed();
  DestinationConfig config;
  config.id = argv[4];
  if (std::string(argv[5]) == "s3") {
    config.kind = DestinationConfig::Kind::awsS3;
    config.bucket = argv[6];
    config.region = argv[7];
  } else {
    config.kind = DestinationConfig::Kind::localVolume;
    config.localRoot = argv[6];
  }
  childBackUp(std::atoi(argv[1]), argv[2], argv[3], config, argv[8], std::atoi(argv[9]));
  return 0;
}

// One standard tool, its output thrown away; its time, including start-up.
double runTool(std::vector<std::string> args) {
  const auto start = SteadyClock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "  %s failed\n", args[0].c_str());
  return secondsSince(start);
}

struct Floor {
  double backup = 0;  // sqlite3 .backup to a temporary file
  double encrypt = 0;  // openssl enc -aes-256-ctr of it
  double copy = 0;    // cp to the destination
  double sync = 0;
  double digest = 0;  // sha256sum of the temporary file, beside the floor
  double total() const { return backup + encrypt + copy + sync; }
};

// The same work done by standard tools, one after another, in `folder`.
Floor runFloor(const std::string& vorp, const std::string& folder) {
  const std::string plain = Path::join(folder, "floor.db");
  const std::string sealed = Path::join(folder, "floor.db.enc");
  const std::string target = Path::join(folder, "floor-destination");
  std::filesystem::create_directories(target);
  Floor f;
  f.backup = runTool({"sqlite3", vorp, ".backup '" + plain + "'"});
  f.encrypt = runTool({"openssl", "enc", "-aes-256-ctr", "-K", std::string(64, '4'), "-iv", std::string(32, '0'),
                       "-in", plain, "-out", sealed});
  f.copy = runTool({"cp", sealed, Path::join(target, "floor.db.enc")});
  f.sync = runTool({"sync"});
  f.digest = runTool({"sha256sum", plain});
  std::filesystem::remove(plain);
  std::filesystem::remove(sealed);
  std::filesystem::remove_all(target);
  return f;
}

// Our own whole-file SHA-256 as the backup computes it: the snapshot read
// again in 1 MiB blocks.
double runOwnDigest(const std::string& file) {
  const auto start = SteadyClock::now();
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  Digest::Hasher hasher(Digest::Algorithm::sha256);
  std::vector<char> block(size_t{1} << 20);
  for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;) hasher.update(block.data(), static_cast<size_t>(n));
  close(fd);
  (void)hasher.finishHex();
  return secondsSince(start);
}

// Our sealing alone: each part of `file` sealed in place in memory, as the
// upload does, without writing it anywhere.
double runOwnSealing(const std::string& file) {
  const VorpCrypto crypto(VorpKeyMaterial::generate(), {});
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> part;
  part.reserve(static_cast<size_t>(BackupDestination::partBytes + BackupDestination::transformGrowthBytes));
  const auto start = SteadyClock::now();
  for (;;) {
    part.resize(static_cast<size_t>(BackupDestination::partBytes));
    const ssize_t n = read(fd, part.data(), part.size());
    if (n <= 0) break;
    part.resize(static_cast<size_t>(n));
    crypto.sealInPlace(part);
  }
  close(fd);
  return secondsSince(start);
}

// Where the folder backup's time goes, each step beside its standard tool,
// then the whole against the floor, all in this run.
void stepReport(const RunResult& r, const std::string& vorp, const std::string& folder, double mb) {
  const Floor f = runFloor(vorp, folder);
  const std::string snapshot = Path::join(folder, "steps.db");
  const auto snapshotStart = SteadyClock::now();
  DatabaseSnapshot::write(vorp, snapshot);
  const double ownSnapshot = secondsSince(snapshotStart);
  const double ownSealing = runOwnSealing(snapshot);
  const double ownDigest = runOwnDigest(snapshot);
  std::filesystem::remove(snapshot);
  const auto row = [](const char* step, double ours, const char* tool, double floor) {
    std::printf("    %-44s %6.2f s   %-34s %6.2f s   ratio %5.2f\n", step, ours, tool, floor, ours / floor);
  };
  std::printf("  steps of the folder backup (in the run above) beside their standard tool:\n");
  row("snapshot (sqlite backup + fsync)", r.snapshot, "sqlite3 .backup", f.backup);
  row("sealing (AES-256-GCM per part)", r.sealing, "openssl enc -aes-256-ctr", f.encrypt);
  row("read + write + fsync of the parts", r.writing, "cp + sync", f.copy + f.sync);
  row("after the upload (read-back, digest, checks)", r.after, "sha256sum of the snapshot", f.digest);
  std::printf("  the same steps on their own, outside the backup:\n");
  row("DatabaseSnapshot::write", ownSnapshot, "sqlite3 .backup", f.backup);
  row("VorpCrypto::seal of every part, in memory", ownSealing, "openssl enc -aes-256-ctr", f.encrypt);
  row("whole-file SHA-256 (1 MiB reads)", ownDigest, "sha256sum", f.digest);
  std::printf("  floor: sqlite3 .backup %.2f + openssl enc %.2f + cp %.2f + sync %.2f = %.2f s  %.1f MB/s\n", f.backup,
              f.encrypt, f.copy, f.sync, f.total(), mb / f.total());
  std::printf("  folder backup %.2f s against the floor %.2f s: ratio %.2f (goal 1.20 at most)\n", r.seconds,
              f.total(), r.seconds / f.total());
}

// The S3 floor: the same job done by standard tools, as the folder's floor
// is: a snapshot (sqlite3 .backup) sealed by openssl, that file sent in the
// same multipart upload, then read back by range one part at a time, as the
// backup reads back what it sent.
struct S3Floor {
  double backup = 0;
  double encrypt = 0;
  double upload = 0;
  double download = 0;
  double transfer() const { return upload + download; }
  double total() const { return backup + encrypt + upload + download; }
};

S3Floor runPlainS3(const std::string& endpoint, const std::string& vorp, const std::string& folder) {
  const std::string plain = Path::join(folder, "s3-floor.db");
  const std::string sealed = Path::join(folder, "s3-floor.db.enc");
  S3Floor f;
  f.backup = runTool({"sqlite3", vorp, ".backup '" + plain + "'"});
  f.encrypt = runTool({"openssl", "enc", "-aes-256-ctr", "-K", std::string(64, '4'), "-iv", std::string(32, '0'),
                       "-in", plain, "-out", sealed});
  S3Destination s3("floor", "floor", "", "bucket", endpoint, SigV4Signer("S3RVER", "S3RVER", "us-east-1", "s3"),
                   std::nullopt, std::make_shared<HttpSession>());
  auto start = SteadyClock::now();
  s3.putLarge(
      "floor/sealed.bin", sealed, [](BackupDestination::Bytes&) {}, std::nullopt, {}, {},
      BackupDestination::neverStopped());
  f.upload = secondsSince(start);
  start = SteadyClock::now();
  for (int64_t at = 0;; at += BackupDestination::partBytes) {
    const auto part =
        s3.getRange("floor/sealed.bin", at, BackupDestination::partBytes, BackupDestination::neverStopped());
    if (static_cast<int64_t>(part.size()) < BackupDestination::partBytes) break;
  }
  f.download = secondsSince(start);
  std::filesystem::remove(plain);
  std::filesystem::remove(sealed);
  return f;
}

void report(const char* what, const RunResult& r, const char* floorName, double floorSeconds, double mb,
            double memoryCeiling) {
  std::printf("  %-28s %8.2f s  %7.1f MB/s  ratio %.2fx of %s  peak %6.1f MiB (ceiling %.0f, %s)%s\n", what,
              r.seconds, mb / r.seconds, r.seconds / floorSeconds, floorName, r.peakMiB, memoryCeiling,
              r.peakMiB < memoryCeiling ? "within" : "OVER", r.ok ? "" : "  FAILED");
}

// Whether the rerun succeeded.
bool resumeCheck(const char* what, const std::string& settings, const std::string& vorp, const DestinationConfig& c,
                 const std::string& endpoint, int64_t snapshotBytes) {
  const RunResult first = runChild(settings, vorp, c, endpoint, 2);
  const RunResult second = runChild(settings, vorp, c, endpoint, 0);
  const int64_t storedTwice = first.stored + second.stored - snapshotBytes;
  std::printf("  %-28s first run stored %lld bytes and failed, rerun stored %lld (%s); stored twice %lld bytes, "
              "ceiling one part %lld (%s)\n",
              what, static_cast<long long>(first.stored), static_cast<long long>(second.stored),
              second.ok ? "ok" : "FAILED", static_cast<long long>(storedTwice),
              static_cast<long long>(BackupDestination::partBytes),
              storedTwice <= BackupDestination::partBytes ? "within" : "OVER");
  return second.ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kChildFlag) return childMain(argc - 1, argv + 1);
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 300;
  char tmpl[] = "/tmp/tessaly-backup-model-bench-XXXXXX";
  const std::string folder = mkdtemp(tmpl);
  const std::string settings = Path::join(folder, "settings");
  const std::string vorp = Path::join(folder, "Vorp/bench/vorp.db");
  tessaly::bench::writeFillerDatabase(vorp, mib);
  const int64_t bytes = static_cast<int64_t>(std::filesystem::file_size(vorp));
  const double mb = static_cast<double>(bytes) / 1e6;
  const double ceiling = 2.0 * static_cast<double>(BackupDestination::partBytes) / 1048576.0 + 40.0;
  std::printf("backup of a %.0f MB archive through BackupModel (parts of %lld MiB)\n", mb,
              static_cast<long long>(BackupDestination::partBytes >> 20));

  // Folder destination.
  DestinationConfig folderConfig;
  folderConfig.id = "FOLDER";
  folderConfig.kind = DestinationConfig::Kind::localVolume;
  folderConfig.localRoot = Path::join(folder, "destination");
  const double cpSeconds = runTool({"cp", vorp, Path::join(folder, "copy.db")});
  std::filesystem::remove(Path::join(folder, "copy.db"));
  std::printf("  cp of the database:          %8.2f s  %7.1f MB/s\n", cpSeconds, mb / cpSeconds);
  const RunResult folderRun = runChild(settings, vorp, folderConfig, "", 0);
  report("folder destination", folderRun, "cp", cpSeconds, mb, ceiling);
  // A backup that fails measures nothing: the program fails.
  bool ok = folderRun.ok;
  stepReport(folderRun, vorp, folder, mb);
  folderConfig.id = "FOLDER2";
  folderConfig.localRoot = Path::join(folder, "destination2");
  ok = resumeCheck("folder, interrupted", settings, vorp, folderConfig, "", bytes) && ok;

  // S3 on a loopback server.
  if (auto reason = test::S3rverPeer::unavailableReason()) {
    std::printf("  S3 skipped: %s\n", reason->c_str());
  } else {
    const std::string storage = Path::join(folder, "s3rver");
    std::filesystem::create_directories(storage);
    test::S3rverPeer peer(TESSALY_SOURCE_DIR, storage);
    const S3Floor s3Floor = runPlainS3(peer.endpoint(), vorp, folder);
    const double floorSeconds = s3Floor.total();
    std::printf("  floor: sqlite3 .backup %.2f + openssl enc %.2f + multipart upload %.2f + ranged download %.2f = "
                "%.2f s  %.1f MB/s\n",
                s3Floor.backup, s3Floor.encrypt, s3Floor.upload, s3Floor.download, floorSeconds, mb / floorSeconds);
    DestinationConfig s3;
    s3.id = "S3";
    s3.kind = DestinationConfig::Kind::awsS3;
    s3.bucket = "bucket";
    s3.region = "us-east-1";
    const RunResult s3Run = runChild(settings, vorp, s3, peer.endpoint(), 0);
    report("S3 (s3rver)", s3Run, "the floor", floorSeconds, mb, ceiling);
    ok = s3Run.ok && ok;
    std::printf("  steps of the S3 backup (in the run above) beside the floor's:\n");
    std::printf("    %-44s %6.2f s   %-34s %6.2f s   ratio %5.2f\n", "snapshot (sqlite backup + fsync)",
                s3Run.snapshot, "sqlite3 .backup", s3Floor.backup, s3Run.snapshot / s3Floor.backup);
    std::printf("    %-44s %6.2f s   %-34s %6.2f s   ratio %5.2f\n", "upload of the parts", s3Run.upload(),
                "plain multipart upload", s3Floor.upload, s3Run.upload() / s3Floor.upload);
    std::printf("    %-44s %6.2f s   %-34s %6.2f s   (inside the upload)\n", "  of which sealing", s3Run.sealing,
                "openssl enc -aes-256-ctr", s3Floor.encrypt);
    std::printf("    %-44s %6.2f s   %-34s %6.2f s   ratio %5.2f\n", "after the upload (read-back, checks)",
                s3Run.after, "plain ranged download", s3Floor.download, s3Run.after / s3Floor.download);
    std::printf("  S3 backup %.2f s against the floor %.2f s: ratio %.2f (goal 1.20 at most)\n", s3Run.seconds,
                floorSeconds, s3Run.seconds / floorSeconds);
    std::printf("  the transfer alone (upload and read-back) against the floor's: ratio %.2f\n",
                (s3Run.upload() + s3Run.after) / s3Floor.transfer());
    s3.id = "S3B";
    ok = resumeCheck("S3, interrupted", Path::join(folder, "settings-s3b"), vorp, s3, peer.endpoint(), bytes) && ok;
  }
  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}
