// The attachment object store against the disk's floor, in the same run:
// many small files (as a phone's stickers, voice notes and contact cards)
// against `cp -r` + `sync` of the same files, and one large file against
// the slower of `cp` + `sync` and `md5sum`. The store is measured as the
// archiving run uses it: one batch, committed (synced, renamed, synced
// again), then the manifest saved.
//
//   bench_attachment_bench [small files=20000] [small bytes=512] [large MiB=100] [folder]
//
// Prints each time, its floor and the ratio, and the per-file path (two
// fsyncs per file) for comparison.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ingest/AttachmentStore.h"

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Files laid out as a Messages attachments folder, each content distinct.
std::vector<std::string> makeFiles(const std::string& folder, int64_t count, int64_t bytes) {
  std::vector<std::string> paths;
  std::string content(static_cast<size_t>(bytes), 'x');
  for (int64_t i = 0; i < count; ++i) {
    const std::string id = std::to_string(i);
    for (size_t k = 0; k < id.size() && k < content.size(); ++k) content[k] = id[k];
    if (content.size() > id.size()) content[id.size()] = '/';
    char sub[16];
    std::snprintf(sub, sizeof sub, "%02x/%02x", static_cast<int>(i % 256), static_cast<int>((i / 256) % 256));
    const std::string path = folder + "/" + sub + "/" + id + "/file.bin";
    writeBytes(path, content);
    paths.push_back(path);
  }
  return paths;
}

double timeShell(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return secondsSince(start);
}

double storeBatch(const std::vector<std::string>& files, const std::string& root) {
  std::system("sync");
  const auto start = std::chrono::steady_clock::now();
  AttachmentStore store(root);
  AttachmentStore::Manifest manifest;
  AttachmentStore::Batch batch(store);
  int64_t i = 0;
  for (const std::string& f : files) batch.store(f, "G" + std::to_string(i++), "file.bin", std::nullopt, "o", manifest);
  batch.commit();
  store.saveManifest(manifest);
  return secondsSince(start);
}

double storeOneByOne(const std::vector<std::string>& files, const std::string& root) {
  std::system("sync");
  const auto start = std::chrono::steady_clock::now();
  AttachmentStore store(root);
  AttachmentStore::Manifest manifest;
  int64_t i = 0;
  for (const std::string& f : files) store.store(f, "G" + std::to_string(i++), "file.bin", std::nullopt, "o", manifest);
  store.saveManifest(manifest);
  return secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t smallCount = argc > 1 ? std::atoll(argv[1]) : 20000;
  const int64_t smallBytes = argc > 2 ? std::atoll(argv[2]) : 512;
  const int64_t largeMiB = argc > 3 ? std::atoll(argv[3]) : 100;
  const std::string folder = argc > 4 ? argv[4] : (fs::temp_directory_path() / "tessaly-attachment-bench").string();
  fs::remove_all(folder);

  // Small files.
  const std::vector<std::string> small = makeFiles(folder + "/small", smallCount, smallBytes);
  std::system("sync");
  const double smallFloor = timeShell("cp -r '" + folder + "/small' '" + folder + "/small-copy' && sync");
  const double smallStore = storeBatch(small, folder + "/store-small");
  std::printf("%lld files of %lld bytes: store %.2f s, floor (cp -r + sync) %.2f s, ratio %.2f (target <= 3)\n",
              static_cast<long long>(smallCount), static_cast<long long>(smallBytes), smallStore, smallFloor,
              smallStore / smallFloor);
  const int64_t perFileCount = std::min<int64_t>(smallCount, 2000);
  const double perFile =
      storeOneByOne(std::vector<std::string>(small.begin(), small.begin() + perFileCount), folder + "/store-each");
  std::printf("  for comparison, one file at a time (two fsyncs each): %lld files in %.2f s (%.2f ms per file)\n",
              static_cast<long long>(perFileCount), perFile, perFile * 1000 / static_cast<double>(perFileCount));
  fs::remove_all(folder + "/small-copy");
  fs::remove_all(folder + "/store-small");
  fs::remove_all(folder + "/store-each");

  // One large file.
  const std::string large = folder + "/large/file.bin";
  {
    fs::create_directories(folder + "/large");
    std::ofstream out(large, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (int64_t i = 0; i < largeMiB; ++i) {
      for (size_t k = 0; k < chunk.size(); k += 4096) chunk[k] = static_cast<char>(i + k);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  std::system("sync");
  // Objects are named by their MD5, so the floor is the slower of copying the
  // file and hashing it.
  const double copyFloor = timeShell("cp '" + large + "' '" + folder + "/large-copy.bin' && sync");
  const double hashFloor = timeShell("md5sum '" + large + "' > /dev/null");
  const double largeFloor = std::max(copyFloor, hashFloor);
  const double largeStore = storeBatch({large}, folder + "/store-large");
  std::printf(
      "one file of %lld MiB: store %.2f s; cp + sync %.2f s, md5sum %.2f s, floor (the slower) %.2f s, ratio %.2f "
      "(target <= 1.15)\n",
      static_cast<long long>(largeMiB), largeStore, copyFloor, hashFloor, largeFloor, largeStore / largeFloor);
  fs::remove_all(folder);
  return 0;
}
