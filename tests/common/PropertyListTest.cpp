// Property lists from folders anyone could have written: sound ones parse,
// and nothing in their bytes can crash, abort or stall the parser.
#include "common/PropertyList.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {
namespace {

// Fills from the last byte backwards: 0x0102 in two bytes puts 0x02 at index 1, then 0x01 at index
// 0. Bytes that do not fit are dropped, and size must not exceed 8, or the shift would reach the
// width of the value.
std::string bigEndian(uint64_t value, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[size - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Gives 1 for 255, 2 for 256 and 4 for 65536. Values of 2^32 and above would not fit the 4 bytes.
size_t bytesFor(uint64_t value) {
  return value < 0x100 ? 1 : value < 0x10000 ? 2 : 4;
}

// A binary plist of the given objects (each its marker and contents, with
// references written `refSize` bytes wide); object 0 is the top level.
std::string binaryPlist(const std::vector<std::string>& objects, size_t refSize) {
  // The header is eight bytes long, so object 0 starts at offset 8.
  std::string data = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& o : objects) {
    offsets.push_back(data.size());
    data += o;
  }
  const uint64_t table = data.size();
  // Every object starts before the table, so a width that holds the table's own offset holds all
  // the others.
  const size_t offsetSize = bytesFor(table);
  for (uint64_t o : offsets) data += bigEndian(o, offsetSize);
  data += std::string(6, '\0');
  data += static_cast<char>(offsetSize);
  data += static_cast<char>(refSize);
  // Object count, top object and table offset end a 32-byte trailer. The malformed cases below
  // patch it by distance from the end: table offset at 8, top object at 16, count at 24, offset
  // size at 26. Changing this layout breaks them.
  data += bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
  return data;
}

std::string ref(uint64_t index, size_t refSize) {
  return bigEndian(index, refSize);
}

// Arrays nested `depth` deep: object i holds object i + 1.
std::string nestedBinary(size_t depth) {
  // The largest reference is depth - 1, so a width chosen for depth is enough. Depth 3 gives an
  // array holding object 1, an array holding object 2, and an empty array.
  const size_t refSize = bytesFor(depth);
  std::vector<std::string> objects;
  for (size_t i = 0; i + 1 < depth; ++i) objects.push_back("\xA1" + ref(i + 1, refSize));
  objects.push_back("\xA0");
  return binaryPlist(objects, refSize);
}

std::string nestedXml(size_t depth) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  for (size_t i = 0; i < depth; ++i) out += "<array>";
  for (size_t i = 0; i < depth; ++i) out += "</array>";
  return out + "</plist>\n";
}

// A few hundred bytes that name 2^40 nodes: each level is an array holding
// the next level twice.
std::string sharedObjectsBinary() {
  std::vector<std::string> objects;
  // Object i refers twice to object i + 1, so the forty arrays take only 120 bytes and the whole
  // file 203. The size of the file therefore says nothing about the size of the tree it describes.
  for (size_t i = 0; i < 40; ++i) objects.push_back("\xA2" + ref(i + 1, 1) + ref(i + 1, 1));
  objects.push_back(std::string("\x51", 1) + "x");
  return binaryPlist(objects, 1);
}

// The comment inside opens two arrays that are never closed, so a depth check that counted tags in
// comments would get the nesting wrong.
const std::string soundXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<!-- <array><array> in a comment is no element -->
	<key>Device Name</key><string>Phone</string>
	<key>List</key><array><integer>1</integer><real>2.5</real><true/><data>AAEC</data><array/><dict/></array>
</dict>
</plist>
)";

// The low half of a marker holds a length: \x5B announces the eleven characters of "Device Name".
// Some literals are split after the escape because a following hex digit, such as the D, would be
// read as part of it.
TEST(PropertyList, SoundPlistsOfBothFormsParse) {
  // {"Device Name": "Phone", "n": [1, 2.5, true, <date>, <data>, uid 1]}
  const std::string binary = binaryPlist(
      {
          "\xD2" + ref(1, 1) + ref(2, 1) + ref(3, 1) + ref(4, 1),
          "\x5B"
          "Device Name",
          std::string("\x51", 1) + "n",
          "\x55"
          "Phone",
          "\xA6" + ref(5, 1) + ref(6, 1) + ref(7, 1) + ref(8, 1) + ref(9, 1) + ref(10, 1),
          std::string("\x10\x01", 2),
          std::string("\x23\x40\x04\x00\x00\x00\x00\x00\x00", 9),
          "\x09",
          std::string("\x33\x41\xC0\x00\x00\x00\x00\x00\x00", 9),
          std::string("\x42\x00\x01", 3),
          std::string("\x80\x01", 2),
      },
      1);
  EXPECT_TRUE(PropertyList::binaryFormIsSound(binary));
  EXPECT_NE(PropertyList::parse(binary), nullptr);
  EXPECT_TRUE(PropertyList::xmlNestingIsBounded(soundXml));
  EXPECT_NE(PropertyList::parse(soundXml), nullptr);
  // UTF-16 strings and a one-byte extended length.
  const std::string utf16 = binaryPlist({"\x6F\x10\x10" + std::string(32, 'a')}, 1);
  // The length byte is 0x10, so sixteen two-byte units use exactly the 32 bytes that follow.
  EXPECT_NE(PropertyList::parse(utf16), nullptr);
}

TEST(PropertyList, NestingUpToTheLimitParsesAndDeeperIsRefused) {
  // Testing the limit itself and one more pins the boundary for both forms; the enclosing plist
  // element does not count as a level.
  EXPECT_NE(PropertyList::parse(nestedBinary(PropertyList::maximumDepth)), nullptr);
  EXPECT_EQ(PropertyList::parse(nestedBinary(PropertyList::maximumDepth + 1)), nullptr);
  EXPECT_NE(PropertyList::parse(nestedXml(PropertyList::maximumDepth)), nullptr);
  EXPECT_EQ(PropertyList::parse(nestedXml(PropertyList::maximumDepth + 1)), nullptr);
}

// The reproducers: each crashed the tool, stalled it or could exhaust memory
// when handed to the parser as they are.
TEST(PropertyList, HostileStructuresAreRefusedBeforeParsing) {
  // 100000 needs four-byte references, which makes this file 900036 bytes long.
  const std::string deepBinary = nestedBinary(100000);
  // The check is asked directly as well, because a null from parse alone would not show which step
  // refused the file.
  EXPECT_FALSE(PropertyList::binaryFormIsSound(deepBinary));
  EXPECT_EQ(PropertyList::parse(deepBinary), nullptr);

  const std::string deepXml = nestedXml(100000);
  EXPECT_FALSE(PropertyList::xmlNestingIsBounded(deepXml));
  EXPECT_EQ(PropertyList::parse(deepXml), nullptr);

  EXPECT_FALSE(PropertyList::binaryFormIsSound(sharedObjectsBinary()));
  EXPECT_EQ(PropertyList::parse(sharedObjectsBinary()), nullptr);
}

TEST(PropertyList, MalformedBinaryPlistsAreRefused) {
  const std::string sound = binaryPlist({"\xA1" + ref(1, 1), std::string("\x51", 1) + "x"}, 1);
  // Several cases below are cut or patched from these bytes. If they were not sound to begin with,
  // those cases would be refused for the wrong reason, so the test stops here.
  ASSERT_TRUE(PropertyList::binaryFormIsSound(sound));
  struct Case {
    const char* what;
    // A std::string and not a C string, since the bytes contain NULs. The overlong string case
    // claims 2^64 - 1 characters, so adding that length to an offset would wrap around.
    std::string bytes;
  } cases[] = {
      {"an array holding itself", binaryPlist({"\xA1" + ref(0, 1)}, 1)},
      {"a reference past the last object", binaryPlist({"\xA1" + ref(5, 1)}, 1)},
      {"a dictionary key that is a number", binaryPlist({"\xD1" + ref(1, 1) + ref(2, 1), "\x10\x05", "\x10\x06"}, 1)},
      {"a dictionary key that is a dictionary",
       binaryPlist({"\xD1" + ref(1, 1) + ref(1, 1), std::string("\xD0", 1)}, 1)},
      {"a string longer than the file", binaryPlist({"\x5F\x13" + std::string(8, '\xFF')}, 1)},
      {"an array longer than the file", binaryPlist({"\xAF\x12" + std::string(4, '\x7F')}, 1)},
      {"an unknown marker", binaryPlist({std::string("\x00", 1)}, 1)},
      {"a key holding a NUL", binaryPlist({"\xD1" + ref(1, 1) + ref(2, 1),
                                           std::string("\x53"
                                                       "a\0b",
                                                       4),
                                           "\x09"},
                                          1)},
      {"a UTF-16 key holding a NUL",
       binaryPlist({"\xD1" + ref(1, 1) + ref(2, 1), std::string("\x62\0a\0\0", 5), "\x09"}, 1)},
      {"a set", binaryPlist({"\xC1" + ref(0, 1)}, 1)},
      {"a 16-byte integer", binaryPlist({"\x14" + std::string(16, '\0')}, 1)},
      {"a cut-off date", binaryPlist({std::string("\x33\x00", 2)}, 1)},
      {"a truncated file", sound.substr(0, sound.size() - 1)},
      {"the header alone", "bplist00"},
      {"an offset table past the end", sound.substr(0, sound.size() - 8) + bigEndian(1000, 8)},
      {"a top object past the last",
       sound.substr(0, sound.size() - 16) + bigEndian(9, 8) + sound.substr(sound.size() - 8)},
      {"no objects", sound.substr(0, sound.size() - 24) + bigEndian(0, 8) + sound.substr(sound.size() - 16)},
      {"an offset size of 0",
       sound.substr(0, sound.size() - 26) + std::string(1, '\0') + sound.substr(sound.size() - 25)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(PropertyList::binaryFormIsSound(c.bytes)) << c.what;
    EXPECT_EQ(PropertyList::parse(c.bytes), nullptr) << c.what;
  }
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// A tree deeper than the limit (here built in memory) is released without
// recursion, dictionaries on its way included, and nothing of it leaks.
TEST(PropertyList, ATreeDeeperThanTheLimitIsReleasedWithoutRecursion) {
  plist_t root = plist_new_array();
  plist_t level = root;
  // Every third container is a dictionary, starting with the first one added, so the release meets
  // both kinds all the way down.
  for (int i = 0; i < 200000; ++i) {
    plist_t next = i % 3 == 0 ? plist_new_dict() : plist_new_array();
    if (plist_get_node_type(level) == PLIST_DICT) {
      // A dictionary gets its deep child before a plain sibling and an array gets it after one, so
      // the way down is not always the first or the last child.
      plist_dict_set_item(level, "k", next);
      plist_dict_set_item(level, "s", plist_new_string("x"));
    } else {
      plist_array_append_item(level, plist_new_uint(1));
      plist_array_append_item(level, next);
    }
    // The parent now owns the new node, so the raw pointer only marks where to add next.
    level = next;
  }
  // Owning the root is enough to own the whole tree.
  PropertyList::Node owned(root);
  owned.reset();
  // There is no value to compare: the test passes by getting here.
  SUCCEED();
}

}  // namespace
}  // namespace tessaly
