#include "ingest/AttributedBodyDecoder.h"

#include <vector>

#include "common/UnicodeText.h"

namespace tessaly::AttributedBodyDecoder {
namespace {

// Tags of the typedstream format: bytes 0x80-0x91. Any other byte is a
// one-byte signed integer. A reference is an integer whose value counts
// from kFirstReference (the byte 0x92 read as signed) upwards.
constexpr uint8_t kInteger16 = 0x81;
constexpr uint8_t kInteger32 = 0x82;
constexpr uint8_t kNew = 0x84;
constexpr uint8_t kNil = 0x85;
constexpr uint8_t kLastTag = 0x91;
constexpr int64_t kFirstReference = -0x6e;

// Class chains deeper than this are not archives Messages writes.
constexpr int kMaxClassDepth = 32;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  bool byte(uint8_t& out) {
    if (p_ == end_) return false;
    out = *p_++;
    return true;
  }

  // An integer that starts with the already-read byte `first`: the byte
  // itself (signed), or a little-endian 16- or 32-bit value after a tag.
  bool integerAfter(uint8_t first, int64_t& out) {
    if (first == kInteger16) {
      if (end_ - p_ < 2) return false;
      out = static_cast<int16_t>(static_cast<uint16_t>(p_[0] | (p_[1] << 8)));
      p_ += 2;
      return true;
    }
    if (first == kInteger32) {
      if (end_ - p_ < 4) return false;
      out = static_cast<int32_t>(static_cast<uint32_t>(p_[0]) | (static_cast<uint32_t>(p_[1]) << 8) |
                                 (static_cast<uint32_t>(p_[2]) << 16) | (static_cast<uint32_t>(p_[3]) << 24));
      p_ += 4;
      return true;
    }
    if (first >= 0x80 && first <= kLastTag) return false;  // another tag: not an integer
    out = static_cast<int8_t>(first);
    return true;
  }

  bool integer(int64_t& out) {
    uint8_t first;
    return byte(first) && integerAfter(first, out);
  }

  // A length followed by that many bytes.
  bool bytes(std::string_view& out) {
    int64_t length;
    if (!integer(length) || length < 0 || static_cast<uint64_t>(length) > static_cast<uint64_t>(end_ - p_))
      return false;
    out = std::string_view(reinterpret_cast<const char*>(p_), static_cast<size_t>(length));
    p_ += length;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// What the archive has introduced so far: the shared strings (type
// encodings and class names) and the objects, where classes count as objects.
struct Tables {
  std::vector<std::string_view> strings;
  struct Object {
    bool isClass = false;
    std::string_view className;
    int64_t superclass = -1;  // index into objects, -1 for none
  };
  std::vector<Object> objects;
};

bool referenceIndex(Reader& in, uint8_t tag, size_t tableSize, size_t& index) {
  int64_t value;
  if (!in.integerAfter(tag, value)) return false;
  const int64_t i = value - kFirstReference;
  if (i < 0 || static_cast<uint64_t>(i) >= tableSize) return false;
  index = static_cast<size_t>(i);
  return true;
}

bool sharedString(Reader& in, Tables& t, std::string_view& out) {
  uint8_t tag;
  if (!in.byte(tag)) return false;
  if (tag == kNew) {
    if (!in.bytes(out)) return false;
    t.strings.push_back(out);
    return true;
  }
  if (tag == kNil) return false;
  size_t index;
  if (!referenceIndex(in, tag, t.strings.size(), index)) return false;
  out = t.strings[index];
  return true;
}

// A class with its superclasses; the index of the class in `objects`, or -1
// for nil.
bool classChain(Reader& in, Tables& t, int depth, int64_t& out) {
  if (depth > kMaxClassDepth) return false;
  uint8_t tag;
  if (!in.byte(tag)) return false;
  if (tag == kNil) {
    out = -1;
    return true;
  }
  if (tag == kNew) {
    std::string_view name;
    int64_t version;
    if (!sharedString(in, t, name) || !in.integer(version)) return false;
    const size_t self = t.objects.size();
    t.objects.push_back({true, name, -1});
    int64_t superclass;
    if (!classChain(in, t, depth + 1, superclass)) return false;
    t.objects[self].superclass = superclass;
    out = static_cast<int64_t>(self);
    return true;
  }
  size_t index;
  if (!referenceIndex(in, tag, t.objects.size(), index) || !t.objects[index].isClass) return false;
  out = static_cast<int64_t>(index);
  return true;
}

bool isKindOf(const Tables& t, int64_t cls, std::string_view name) {
  for (int steps = 0; cls >= 0 && steps <= kMaxClassDepth; ++steps) {
    const Tables::Object& o = t.objects[static_cast<size_t>(cls)];
    if (o.className == name) return true;
    cls = o.superclass;
  }
  return false;
}

// A newly archived object of a kind of `kind`; its fields follow.
bool newObject(Reader& in, Tables& t, std::string_view kind) {
  uint8_t tag;
  if (!in.byte(tag) || tag != kNew) return false;
  t.objects.push_back({false, {}, -1});
  int64_t cls;
  return classChain(in, t, 0, cls) && isKindOf(t, cls, kind);
}

}  // namespace

std::optional<std::string_view> textView(const uint8_t* data, size_t size) {
  if (data == nullptr) return std::nullopt;
  Reader in(data, size);
  // Every row of a source is decoded: the tables keep their storage from
  // one body to the next instead of allocating it each time.
  thread_local Tables t;
  t.strings.clear();
  t.objects.clear();
  // Header: version 4, the signature, the system version (any).
  int64_t version, system;
  std::string_view signature;
  if (!in.integer(version) || version != 4 || !in.bytes(signature) || signature != "streamtyped" ||
      !in.integer(system))
    return std::nullopt;
  // The root: one object of a kind of NSAttributedString...
  std::string_view type;
  if (!sharedString(in, t, type) || type != "@" || !newObject(in, t, "NSAttributedString")) return std::nullopt;
  // ...whose first field is its string...
  if (!sharedString(in, t, type) || type != "@" || !newObject(in, t, "NSString")) return std::nullopt;
  // ...whose one field is the UTF-8 text with its length.
  std::string_view body;
  if (!sharedString(in, t, type) || type != "+" || !in.bytes(body)) return std::nullopt;
  if (!UnicodeText::isValidUtf8(body)) return std::nullopt;
  return body;
}

std::optional<std::string> text(const uint8_t* data, size_t size) {
  const std::optional<std::string_view> body = textView(data, size);
  return body ? std::optional<std::string>(*body) : std::nullopt;
}

}  // namespace tessaly::AttributedBodyDecoder
