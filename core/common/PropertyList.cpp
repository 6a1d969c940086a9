#include "common/PropertyList.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace tessaly::PropertyList {
namespace {

constexpr std::string_view binaryMagic = "bplist00";
constexpr size_t trailerSize = 32;

uint64_t bigEndian(const uint8_t* p, size_t size) {
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

bool isContainer(plist_t node) {
  const plist_type type = plist_get_node_type(node);
  return type == PLIST_ARRAY || type == PLIST_DICT;
}

uint32_t childCount(plist_t node) {
  return plist_get_node_type(node) == PLIST_ARRAY ? plist_array_get_size(node) : plist_dict_get_size(node);
}

// The i-th child of an array, or the value of a dictionary's i-th member.
plist_t childAt(plist_t node, uint32_t i) {
  if (plist_get_node_type(node) == PLIST_ARRAY) return plist_array_get_item(node, i);
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(node, &it);
  plist_t value = nullptr;
  for (uint32_t k = 0; k <= i; ++k) {
    // No key asked for: libplist asserts when it copies a key holding a NUL.
    plist_dict_next_item(node, it, nullptr, &value);
    if (value == nullptr) break;
  }
  free(it);
  return value;
}

// Depth of the tree (a scalar is 1), walked with an explicit stack; stops
// once past `limit`.
size_t depthOf(plist_t root, size_t limit) {
  struct Level {
    plist_t node;
    uint32_t next = 0;
    uint32_t count = 0;
    plist_dict_iter it = nullptr;
  };
  auto enter = [](plist_t node) {
    Level level{node, 0, childCount(node), nullptr};
    if (plist_get_node_type(node) == PLIST_DICT) plist_dict_new_iter(node, &level.it);
    return level;
  };
  if (!isContainer(root)) return 1;
  std::vector<Level> path{enter(root)};
  size_t deepest = 1;
  while (!path.empty() && deepest <= limit) {
    Level& top = path.back();
    if (top.next >= top.count) {
      free(top.it);
      path.pop_back();
      continue;
    }
    plist_t child = nullptr;
    if (top.it == nullptr) {
      child = plist_array_get_item(top.node, top.next);
    } else {
      plist_dict_next_item(top.node, top.it, nullptr, &child);
    }
    top.next += 1;
    if (path.size() + 1 > deepest) deepest = path.size() + 1;
    if (child != nullptr && isContainer(child)) path.push_back(enter(child));
  }
  for (Level& level : path) free(level.it);
  return deepest;
}

}  // namespace

void NodeDeleter::operator()(void* root) const {
  if (root == nullptr) return;
  if (depthOf(root, maximumDepth) <= maximumDepth) {
    plist_free(root);
    return;
  }
  // libplist frees recursively. Empty the deepest containers first, so that
  // every node it is handed has no containers below it.
  std::vector<plist_t> path{root};
  while (!path.empty()) {
    plist_t node = path.back();
    plist_t containerChild = nullptr;
    uint32_t index = 0;
    const uint32_t n = isContainer(node) ? childCount(node) : 0;
    for (; index < n; ++index) {
      plist_t child = childAt(node, index);
      if (child != nullptr && isContainer(child) && childCount(child) > 0) {
        containerChild = child;
        break;
      }
    }
    if (containerChild != nullptr) {
      path.push_back(containerChild);
      continue;
    }
    // No child of this node holds anything further: freeing it is shallow.
    path.pop_back();
    if (path.empty()) {
      plist_free(node);
    } else {
      plist_t parent = path.back();
      if (plist_get_node_type(parent) == PLIST_ARRAY) {
        plist_array_remove_item(parent, plist_array_get_item_index(node));
      } else {
        char* key = nullptr;
        plist_dict_get_item_key(node, &key);
        const bool reachable = key != nullptr && plist_dict_get_item(parent, key) == node;
        if (reachable) plist_dict_remove_item(parent, key);
        free(key);
        // A value its key does not reach (a repeated key, which only the
        // binary form can hold, and the checks keep those trees shallow):
        // libplist frees what is left from the top.
        if (!reachable) {
          plist_free(path.front());
          return;
        }
      }
    }
  }
}

bool binaryFormIsSound(std::string_view text) {
  const auto* d = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  if (n < binaryMagic.size() + 1 + trailerSize || text.substr(0, binaryMagic.size()) != binaryMagic) return false;
  const uint8_t* trailer = d + n - trailerSize;
  const size_t offsetSize = trailer[6];
  const size_t refSize = trailer[7];
  const uint64_t count = bigEndian(trailer + 8, 8);
  const uint64_t root = bigEndian(trailer + 16, 8);
  const uint64_t table = bigEndian(trailer + 24, 8);
  const uint64_t dataEnd = n - trailerSize;
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
  if (count == 0 || root >= count) return false;
  if (table < binaryMagic.size() || table > dataEnd || (dataEnd - table) / offsetSize < count) return false;

  // Objects lie between the header and the offset table.
  auto objectOffset = [&](uint64_t index, uint64_t& offset) {
    offset = bigEndian(d + table + index * offsetSize, offsetSize);
    return offset >= binaryMagic.size() && offset < table;
  };

  struct Pending {
    uint64_t index;
    size_t depth;
    bool mustBeKey;
  };
  std::vector<Pending> pending{{root, 1, false}};
  size_t reached = 0;
  while (!pending.empty()) {
    const Pending item = pending.back();
    pending.pop_back();
    if (++reached > maximumObjects || item.depth > maximumDepth) return false;
    uint64_t offset = 0;
    if (!objectOffset(item.index, offset)) return false;
    const uint8_t marker = d[offset];
    const uint8_t type = marker >> 4;
    const uint8_t info = marker & 0x0F;
    uint64_t pos = offset + 1;
    const auto left = [&] { return table - pos; };
    // A count in the marker, or in the integer object after it.
    auto readCount = [&](uint64_t& value) {
      if (info != 0x0F) {
        value = info;
        return true;
      }
      if (left() < 1) return false;
      const uint8_t intMarker = d[pos++];
      if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return false;
      const size_t size = size_t{1} << (intMarker & 0x0F);
      if (left() < size) return false;
      value = bigEndian(d + pos, size);
      pos += size;
      return true;
    };
    if (item.mustBeKey && type != 0x5 && type != 0x6) return false;
    // A key is a C string to libplist: one holding a NUL makes it fail an
    // assertion (and abort) when the key is read back.
    auto keyHoldsNul = [&](uint64_t length) {
      if (type == 0x5) return std::memchr(d + pos, 0, length) != nullptr;
      for (uint64_t i = 0; i < length; ++i)
        if (d[pos + 2 * i] == 0 && d[pos + 2 * i + 1] == 0) return true;
      return false;
    };
    switch (type) {
      case 0x0:  // false, true
        if (marker != 0x08 && marker != 0x09) return false;
        break;
      case 0x1:  // integer of 1, 2, 4 or 8 bytes
        if (info > 3 || left() < (uint64_t{1} << info)) return false;
        break;
      case 0x2:  // real of 4 or 8 bytes
        if ((info != 2 && info != 3) || left() < (uint64_t{1} << info)) return false;
        break;
      case 0x3:  // date
        if (marker != 0x33 || left() < 8) return false;
        break;
      case 0x4:    // data
      case 0x5:    // ASCII string
      case 0x6: {  // UTF-16 string
        uint64_t length = 0;
        if (!readCount(length)) return false;
        if (length > left() / (type == 0x6 ? 2 : 1)) return false;
        if (item.mustBeKey && keyHoldsNul(length)) return false;
        break;
      }
      case 0x8:  // uid of 1 to 8 bytes
        if (info > 7 || left() < uint64_t{info} + 1) return false;
        break;
      case 0xA:    // array
      case 0xD: {  // dictionary: the key references, then the value references
        uint64_t length = 0;
        if (!readCount(length)) return false;
        const uint64_t perEntry = type == 0xD ? 2 : 1;
        if (length > left() / refSize / perEntry) return false;
        if (length * perEntry > maximumObjects) return false;
        for (uint64_t i = 0; i < length * perEntry; ++i) {
          const uint64_t ref = bigEndian(d + pos + i * refSize, refSize);
          if (ref >= count) return false;
          pending.push_back({ref, item.depth + 1, type == 0xD && i < length});
        }
        break;
      }
      default: return false;
    }
  }
  return true;
}

bool xmlNestingIsBounded(std::string_view text) {
  auto elementAt = [&](size_t pos, std::string_view name) {
    if (text.compare(pos, name.size(), name) != 0) return false;
    const size_t after = pos + name.size();
    return after >= text.size() || text[after] == '>' || text[after] == '/' || text[after] == ' ' ||
           text[after] == '\t' || text[after] == '\r' || text[after] == '\n';
  };
  size_t depth = 0;
  size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    if (text.compare(pos, 4, "<!--") == 0) {
      const size_t end = text.find("-->", pos + 4);
      if (end == std::string_view::npos) return true;  // unterminated: nothing nests after it
      pos = end + 3;
      continue;
    }
    const size_t close = text.find('>', pos);
    const bool selfClosing = close != std::string_view::npos && close > pos && text[close - 1] == '/';
    if (elementAt(pos + 1, "array") || elementAt(pos + 1, "dict")) {
      if (!selfClosing && ++depth > maximumDepth) return false;
    } else if (elementAt(pos + 1, "/array") || elementAt(pos + 1, "/dict")) {
      if (depth > 0) --depth;
    }
    pos += 1;
  }
  return true;
}

Node parse(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > maximumBytes) return nullptr;
  const bool binary = bytes.substr(0, binaryMagic.size()) == binaryMagic;
  if (binary ? !binaryFormIsSound(bytes) : !xmlNestingIsBounded(bytes)) return nullptr;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  Node owned(root);
  // The scan of the XML form reads tags as a simple parser would; the tree
  // itself is the final word.
  if (owned && depthOf(owned.get(), maximumDepth) > maximumDepth) return nullptr;
  return owned;
}

}  // namespace tessaly::PropertyList
