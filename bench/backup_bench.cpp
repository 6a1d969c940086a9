// Off-site backup to a folder destination on the same disk as the archive:
// a file of 1 GiB by default (a resumable large upload, every 16 MiB part
// sealed on its way), then the same through a consistent SQLite snapshot of
// an archive database of that size. The floor is `cp` of the same file into
// the same folder; printed with the ratio and the peak memory of each.
// A second floor is a plain read/write copy with one fsync, which is what an
// upload through this process costs at least. Targets: within 2x of cp, and
// under 100 MB of memory whatever the size.
//
//   bench_backup_bench [MiB] [folder]
//
// The folder defaults to a fresh one under the temporary folder; it is
// removed at the end either way.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "backup/BackupEngine.h"
#include "backup/DatabaseSnapshot.h"
#include "backup/LocalDestination.h"
#include "common/Path.h"
#include "crypto/VorpKeyMaterial.h"
#include "support/BenchData.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tessaly;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }




double runCp(const std::string& from, const std::string& to) {
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "cp failed\n");
  return secondsSince(start);
}

// What any upload that passes the bytes through this process must do at
// least: read and write them in 16 MiB pieces and make the copy durable.
// cp can copy inside the kernel instead, which an encrypting copy cannot.
double runUserSpaceCopy(const std::string& from, const std::string& to) {
  const auto start = Clock::now();
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buffer(16 << 20);
  for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;) FileSystem::writeAll(out, {buffer.data(), size_t(n)}, to);
  fsync(out);
  close(out);
  close(in);
  return secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  std::string folder;
  if (argc > 2) {
    folder = argv[2];
    FileSystem::createFolders(folder);
  } else {
    char tmpl[] = "/tmp/tessaly-backup-bench-XXXXXX";
    folder = mkdtemp(tmpl);
  }
  const std::string source = Path::join(folder, "archive.bin");
  const std::string database = Path::join(folder, "vorp.db");
  const double mb = static_cast<double>(mib) * 1048576.0 / 1e6;

  bench::writeIncompressibleFile(source, mib);
  // cp first: it and the backup then both read a file in the page cache.
  // Best of three of everything: the disk is shared with other work.
  double cpSeconds = 1e9, copySeconds = 1e9, backupSeconds = 1e9;
  for (int i = 0; i < 3; ++i) {
    cpSeconds = std::min(cpSeconds, runCp(source, Path::join(folder, "copy.bin")));
    std::filesystem::remove(Path::join(folder, "copy.bin"));
    copySeconds = std::min(copySeconds, runUserSpaceCopy(source, Path::join(folder, "copy.bin")));
    std::filesystem::remove(Path::join(folder, "copy.bin"));
  }
  const double cpPeak = bench::peakMiB(RUSAGE_CHILDREN);

  auto destination =
      std::make_shared<LocalDestination>(LocalDestination::volume(Path::join(folder, "destination"), "Bench"));
  BackupEngine engine(VorpCrypto(VorpKeyMaterial::generate(), {}), destination, "tessaly",
                      Path::join(folder, "settings/resume-state.json"));
  UploadReceipt receipt;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    receipt = engine.uploadFile("bench/archive.bin", source, true);
    backupSeconds = std::min(backupSeconds, secondsSince(start));
  }
  const double backupPeak = bench::peakMiB(RUSAGE_SELF);

  std::printf("backup of a %lld MiB file to a folder destination on the same disk\n", static_cast<long long>(mib));
  std::printf("  floor  cp:      %8.2f s  %8.1f MB/s  peak %6.1f MiB\n", cpSeconds, mb / cpSeconds, cpPeak);
  std::printf("  floor  read/write/fsync in 16 MiB pieces: %8.2f s  %8.1f MB/s\n", copySeconds, mb / copySeconds);
  std::printf("  uploadFile:     %8.2f s  %8.1f MB/s  peak %6.1f MiB  ratio %.2fx of cp, %.2fx of read/write  (%lld bytes, %s)\n",
              backupSeconds, mb / backupSeconds, backupPeak, backupSeconds / cpSeconds, backupSeconds / copySeconds,
              static_cast<long long>(receipt.storedBytes),
              UploadVerifications::rawValue(receipt.verification).c_str());
  std::filesystem::remove(source);

  // The backup as the app makes it: a snapshot of the live archive, sealed
  // and stored. Its floor is cp of the same database file.
  bench::writeFillerDatabase(database, mib);
  const double dbMb = static_cast<double>(std::filesystem::file_size(database)) / 1e6;
  const double dbCpSeconds = runCp(database, Path::join(folder, "copy.db"));
  std::filesystem::remove(Path::join(folder, "copy.db"));
  const auto snapshotStart = Clock::now();
  DatabaseSnapshot::write(database, Path::join(folder, "snapshot.db"));
  const double snapshotSeconds = secondsSince(snapshotStart);
  std::filesystem::remove(Path::join(folder, "snapshot.db"));
  const auto start = Clock::now();
  engine.uploadDatabase("bench/vorp.db", database, true);
  const double dbSeconds = secondsSince(start);
  std::printf("  floor  cp of the database: %8.2f s  %8.1f MB/s\n", dbCpSeconds, dbMb / dbCpSeconds);
  std::printf("  snapshot alone: %8.2f s\n", snapshotSeconds);
  std::printf("  uploadDatabase (snapshot + upload): %8.2f s  %8.1f MB/s  peak %6.1f MiB  ratio %.2fx of cp\n",
              dbSeconds, dbMb / dbSeconds, bench::peakMiB(RUSAGE_SELF), dbSeconds / dbCpSeconds);

  std::filesystem::remove_all(folder);
  return 0;
}
