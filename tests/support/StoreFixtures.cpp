/*
 * Builds records with little more than their identity set, and disorders one page of a database
 * file at byte level. For the latter it asks SQLite for the root page, then follows the file
 * format itself, from interior page to child by rowid, until it reaches a leaf. The leaf's cell
 * pointers are reversed in memory and the whole file is written back, so a walk that throws leaves
 * the file as it was.
 */
#include "support/StoreFixtures.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "platform/FileSystem.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

namespace tessaly::test {

VorpMessage message(std::string guid, std::string owner, std::vector<std::string> seenIn,
                    std::optional<std::string> text, std::optional<double> date) {
  VorpMessage m;
  m.guid = std::move(guid);
  m.owner = std::move(owner);
  m.seenIn = std::move(seenIn);
  m.text = std::move(text);
  if (date) m.date = TimePoint::fromSeconds(*date);
  return m;
}

VorpAttachment attachment(std::string guid, std::string owner, std::vector<std::string> seenIn,
                          std::optional<std::string> messageGUID) {
  VorpAttachment a;
  a.guid = std::move(guid);
  a.owner = std::move(owner);
  a.seenIn = std::move(seenIn);
  a.messageGUID = std::move(messageGUID);
  return a;
}

namespace {

// Bytes 0x10 0x00 give 4096. The cast keeps bytes above 0x7F from turning negative, and at()
// throws when the file is too short.
int bigEndian(const std::string& bytes, size_t at, size_t width) {
  int value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

}  // namespace

// The rowid need not exist: the leaf whose range covers it is taken.
int reverseMessagePageHolding(const std::string& path, int64_t rowID) {
  if (std::filesystem::exists(path + "-wal")) throw std::runtime_error("fixture: " + path + " has a -wal beside it");
  const std::vector<SqlRow> root = queryFile(path, "SELECT rootpage FROM sqlite_master WHERE name = 'message'");
  if (root.empty() || !root[0][0]) throw std::runtime_error("fixture: no message table in " + path);
  std::string bytes = FileSystem::readFile(path);
  size_t pageSize = static_cast<size_t>(bigEndian(bytes, 16, 2));
  // 65536 does not fit in two bytes, so the format stores it as 1.
  if (pageSize == 1) pageSize = 65536;
  size_t page = std::stoul(*root[0][0]);
  for (;;) {
    const size_t start = (page - 1) * pageSize;
    // Page 1 begins with the 100-byte database header. Cell offsets still count from the start of
    // the page, so both positions are kept.
    const size_t header = start + (page == 1 ? 100 : 0);
    const int type = static_cast<unsigned char>(bytes.at(header));
    const size_t cells = static_cast<size_t>(bigEndian(bytes, header + 3, 2));
    if (type == 0x05) {
      // Interior: each cell is a child page and the highest rowid under it,
      // in order; the right-most child holds the rest.
      size_t next = static_cast<size_t>(bigEndian(bytes, header + 8, 4));
      for (size_t i = 0; i < cells; ++i) {
        const size_t cell = start + static_cast<size_t>(bigEndian(bytes, header + 12 + 2 * i, 2));
        // The key is a varint after the 4-byte child number: 7 bits a byte, with the high bit set
        // while more follow. 0x81 0x00 gives 128.
        int64_t key = 0;
        for (size_t at = cell + 4;; ++at) {
          const auto byte = static_cast<unsigned char>(bytes.at(at));
          key = (key << 7) | (byte & 0x7F);
          if ((byte & 0x80) == 0) break;
        }
        // Keys ascend, so the first one not below rowID decides. With keys 100 and 200, rowid 150
        // goes to the second child and 250 to the right-most.
        if (rowID <= key) {
          next = static_cast<size_t>(bigEndian(bytes, cell, 4));
          break;
        }
      }
      page = next;
      continue;
    }
    if (type != 0x0D) throw std::runtime_error("fixture: page " + std::to_string(page) + " is no table page");
    // Pointers are two bytes each and follow the leaf's 8-byte header. Of five, 0 swaps with 4 and
    // 1 with 3, while 2 stays; the cells themselves do not move.
    for (size_t i = 0; i < cells / 2; ++i)
      for (size_t b = 0; b < 2; ++b)
        std::swap(bytes[header + 8 + 2 * i + b], bytes[header + 8 + 2 * (cells - 1 - i) + b]);
    writeFile(path, bytes);
    return static_cast<int>(cells);
  }
}

}  // namespace tessaly::test
