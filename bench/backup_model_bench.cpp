// The app's backup of an archive as the Backup screen starts it
// (BackupModel::backUp: a consistent snapshot of vorp.db, sealed part by
// part, resumable), to a folder destination and to a loopback S3 server
// (s3rver), each run in a child process of its own so that its peak memory
// is its own. Floors in the same run: cp of the database file (folder) and
// the same multipart upload without sealing or snapshot (S3). Memory must
// stay under 2 × part size + 40 MB whatever the size. Then each backup is
// interrupted after two parts and run again: the bytes sent twice must not
// exceed one part.
//
//   bench_backup_model_bench [MiB]      (default 300)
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

#include "support/BenchData.h"
#include "SecretStoreInMemory.h"
#include "app/model/BackupModel.h"
#include "app/ports/Clock.h"
#include "app/model/Executor.h"
#include "backup/BackupError.h"
#include "backup/LocalDestination.h"
#include "backup/S3Destination.h"
#include "common/Path.h"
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


// Counts what a large upload sends and can fail after some parts.
class Probe final : public BackupDestination {
 public:
  Probe(std::shared_ptr<const BackupDestination> inner, int failAfter, int64_t* sent)
      : inner_(std::move(inner)), failAfter_(failAfter), sent_(sent) {}
  std::string id() const override { return inner_->id(); }
  std::string displayName() const override { return inner_->displayName(); }
  std::string protectionNote() const override { return inner_->protectionNote(); }
  void put(const std::string& key, std::span<const uint8_t> body) const override { inner_->put(key, body); }
  ResumeState putLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                       const std::optional<ResumeState>& resume, const ProgressCallback& progress,
                       const CheckpointCallback& checkpoint, const CancelTest& isCancelled) const override {
    int seen = 0;
    const Transform counted = [&](std::span<const uint8_t> part) {
      *sent_ += static_cast<int64_t>(part.size());
      return transform(part);
    };
    const CheckpointCallback failing = [&](const ResumeState& state) {
      checkpoint(state);
      if (failAfter_ > 0 && ++seen == failAfter_) throw BackupError::transport("interrupted by the benchmark");
    };
    return inner_->putLarge(key, localFile, counted, resume, progress, failing, isCancelled);
  }
  Bytes get(const std::string& key) const override { return inner_->get(key); }
  std::vector<RemoteObject> list(const std::string& prefix) const override { return inner_->list(prefix); }
  bool exists(const std::string& key) const override { return inner_->exists(key); }
  void remove(const std::string& key) const override { inner_->remove(key); }
  bool supportsResume() const override { return inner_->supportsResume(); }
  int64_t maxSinglePutBytes() const override { return inner_->maxSinglePutBytes(); }

 private:
  std::shared_ptr<const BackupDestination> inner_;
  int failAfter_;
  int64_t* sent_;
};

struct RunResult {
  double seconds = 0;
  int64_t sent = 0;
  bool ok = false;
  double peakMiB = 0;
};

// One backUp in a child process: its time, the bytes its large upload sent
// and whether it succeeded; the child's own peak memory.
RunResult runChild(const std::string& settings, const std::string& vorp, const DestinationConfig& config,
                   const std::string& s3Endpoint, int failAfter) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    int64_t sent = 0;
    BackupModel::Services services;
    services.executor = std::make_shared<penwold::InlineExecutor>();
    static auto secrets = std::make_shared<SecretStoreInMemory>();
    services.secrets = secrets;
    services.clock = std::make_shared<SystemClock>();
    services.service = kService;
    services.adapter = [&](BackupModel::DestinationPtr built, const DestinationConfig&) -> BackupModel::DestinationPtr {
      if (const auto* s3 = dynamic_cast<const S3Destination*>(built.get()))
        built = std::make_shared<S3Destination>(s3->id(), s3->displayName(), s3->protectionNote(), s3->bucket(),
                                                s3Endpoint, s3->signer(), s3->storageClass(),
                                                std::make_shared<HttpSession>());
      return std::make_shared<Probe>(built, failAfter, &sent);
    };
    // The key and credentials live in memory only: each child sets up the
    // same key from the parent's phrase file-free (a fixed test phrase).
    secrets->write(kService, "owner-key.bench", std::string(32, '\x42'));
    secrets->write(kService, "recovery-confirmed.bench", "confirmed");
    secrets->write(kService, "destination." + config.id,
                   R"({"accessKeyID":"S3RVER","secretAccessKey":"S3RVER","accountID":"bench"})");
    BackupModel model(settings, "bench", services);
    const auto start = SteadyClock::now();
    model.backUp("bench", QString::fromStdString(vorp), config);
    RunResult r;
    r.seconds = secondsSince(start);
    r.sent = sent;
    r.ok = !model.lastResult().isNull();
    if (!r.ok && failAfter == 0) std::fprintf(stderr, "  backup failed: %s\n", model.lastError().toUtf8().constData());
    (void)!write(fds[1], &r, sizeof r);
    _exit(0);
  }
  close(fds[1]);
  RunResult r;
  (void)!read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  r.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return r;
}

double runCp(const std::string& from, const std::string& to) {
  const auto start = SteadyClock::now();
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return secondsSince(start);
}

// The S3 floor: the same multipart upload, no snapshot and no sealing.
double runPlainS3(const std::string& endpoint, const std::string& file) {
  S3Destination s3("floor", "floor", "", "bucket", endpoint, SigV4Signer("S3RVER", "S3RVER", "us-east-1", "s3"),
                   std::nullopt, std::make_shared<HttpSession>());
  const auto start = SteadyClock::now();
  s3.putLarge(
      "floor/plain.bin", file, [](std::span<const uint8_t> part) { return BackupDestination::Bytes(part.begin(), part.end()); },
      std::nullopt, {}, {}, {});
  return secondsSince(start);
}

void report(const char* what, const RunResult& r, double floorSeconds, double mb, double memoryCeiling) {
  std::printf("  %-28s %8.2f s  %7.1f MB/s  ratio %.2fx of floor  peak %6.1f MiB (ceiling %.0f, %s)%s\n", what,
              r.seconds, mb / r.seconds, r.seconds / floorSeconds, r.peakMiB, memoryCeiling,
              r.peakMiB < memoryCeiling ? "within" : "OVER", r.ok ? "" : "  FAILED");
}

void resumeCheck(const char* what, const std::string& settings, const std::string& vorp, const DestinationConfig& c,
                 const std::string& endpoint, int64_t snapshotBytes) {
  const RunResult first = runChild(settings, vorp, c, endpoint, 2);
  const RunResult second = runChild(settings, vorp, c, endpoint, 0);
  const int64_t resent = first.sent + second.sent - snapshotBytes;
  std::printf("  %-28s first run sent %lld bytes and failed, rerun sent %lld (%s); re-sent %lld bytes, ceiling one "
              "part %lld (%s)\n",
              what, static_cast<long long>(first.sent), static_cast<long long>(second.sent),
              second.ok ? "ok" : "FAILED", static_cast<long long>(resent),
              static_cast<long long>(BackupDestination::partBytes),
              resent <= BackupDestination::partBytes ? "within" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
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
  const double cpSeconds = runCp(vorp, Path::join(folder, "copy.db"));
  std::filesystem::remove(Path::join(folder, "copy.db"));
  std::printf("  floor cp of the database:    %8.2f s  %7.1f MB/s\n", cpSeconds, mb / cpSeconds);
  report("folder destination", runChild(settings, vorp, folderConfig, "", 0), cpSeconds, mb, ceiling);
  folderConfig.id = "FOLDER2";
  folderConfig.localRoot = Path::join(folder, "destination2");
  resumeCheck("folder, interrupted", settings, vorp, folderConfig, "", bytes);

  // S3 on a loopback server.
  if (auto reason = test::S3rverPeer::unavailableReason()) {
    std::printf("  S3 skipped: %s\n", reason->c_str());
  } else {
    const std::string storage = Path::join(folder, "s3rver");
    std::filesystem::create_directories(storage);
    test::S3rverPeer peer(TESSALY_SOURCE_DIR, storage);
    const double floorSeconds = runPlainS3(peer.endpoint(), vorp);
    std::printf("  floor plain multipart upload: %8.2f s  %7.1f MB/s\n", floorSeconds, mb / floorSeconds);
    DestinationConfig s3;
    s3.id = "S3";
    s3.kind = DestinationConfig::Kind::awsS3;
    s3.bucket = "bucket";
    s3.region = "us-east-1";
    report("S3 (s3rver)", runChild(settings, vorp, s3, peer.endpoint(), 0), floorSeconds, mb, ceiling);
    s3.id = "S3B";
    resumeCheck("S3, interrupted", Path::join(folder, "settings-s3b"), vorp, s3, peer.endpoint(), bytes);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
