// Off-site backup of an archive file to S3 storage: s3rver (a Node server
// that checks signatures) on loopback, 256 MiB by default, sealed part by
// part through the backup engine. Floors, in the same run: the same file
// sent unsealed through the same destination (what the server and the
// transport cost at least), and for memory two parts (a part read and its
// sealed copy). Also prints the time spent signing and sealing the parts
// alone, since the server is likely the bound.
//
//   bench_s3_bench [MiB]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "backup/BackupEngine.h"
#include "backup/S3Destination.h"
#include "crypto/VorpKeyMaterial.h"
#include "support/BenchData.h"
#include "support/S3rverPeer.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tessaly;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}



}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
  if (auto reason = test::S3rverPeer::unavailableReason()) {
    std::printf("skipped: %s\n", reason->c_str());
    return 0;
  }
  test::TempDir storage;
  test::TempDir work;
  test::S3rverPeer peer(TESSALY_SOURCE_DIR, storage.path());
  const auto destination = std::make_shared<S3Destination>("s3rver", "s3rver", "bench", "bucket", peer.endpoint(),
                                                           SigV4Signer("S3RVER", "S3RVER", "us-east-1", "s3"),
                                                           std::nullopt, std::make_shared<HttpSession>());
  const std::string file = work.file("archive.bin");
  bench::writeIncompressibleFile(file, mib);
  const double startMiB = bench::peakMiB();
  const double megabytes = static_cast<double>(mib) * 1048576.0 / 1e6;

  // Floor: the same bytes, unsealed, through the same requests.
  auto start = Clock::now();
  destination->putLarge(
      "floor", file, [](BackupDestination::Bytes&) {}, std::nullopt, nullptr, nullptr, BackupDestination::neverStopped());
  const double floorSeconds = secondsSince(start);

  const VorpCrypto crypto(VorpKeyMaterial::generate(), {});
  BackupEngine engine(crypto, destination, "tessaly", std::nullopt);
  start = Clock::now();
  engine.uploadFile("alice/vorp.db", file, false);
  const double engineSeconds = secondsSince(start);
  const double peak = bench::peakMiB();

  // Signing and sealing alone, over the same number of 16 MiB parts.
  std::vector<uint8_t> part(static_cast<size_t>(S3Destination::partSize), 7);
  const int64_t parts = (mib + 15) / 16;
  const SigV4Signer signer("S3RVER", "S3RVER", "us-east-1", "s3");
  start = Clock::now();
  for (int64_t i = 0; i < parts; ++i) {
    HttpRequest request;
    request.url = destination->objectURL("k", {{"partNumber", "1"}, {"uploadId", "u"}});
    request.method = "PUT";
    signer.sign(request, part, TimePoint::now());
  }
  const double signSeconds = secondsSince(start);
  start = Clock::now();
  for (int64_t i = 0; i < parts; ++i) (void)crypto.seal(part);
  const double sealSeconds = secondsSince(start);

  const double memoryFloor = 2.0 * static_cast<double>(S3Destination::partSize) / 1048576.0;
  std::printf("file: %lld MiB in %lld parts\n", static_cast<long long>(mib), static_cast<long long>(parts));
  std::printf("floor (unsealed putLarge to s3rver): %.2f s, %.1f MB/s\n", floorSeconds, megabytes / floorSeconds);
  std::printf("engine (sealed, to s3rver): %.2f s, %.1f MB/s, ratio to floor %.2f\n", engineSeconds,
              megabytes / engineSeconds, engineSeconds / floorSeconds);
  std::printf("signing alone: %.2f s; sealing alone: %.2f s\n", signSeconds, sealSeconds);
  std::printf("peak memory: %.1f MiB (%.1f MiB before the uploads); floor two parts %.1f MiB, ratio %.2f\n", peak,
              startMiB, memoryFloor, (peak - startMiB) / memoryFloor);
  return 0;
}
