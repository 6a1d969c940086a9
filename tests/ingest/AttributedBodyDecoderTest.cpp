// The attributed-body decoder: real archives from Messages databases give
// their texts, every length form is read, damaged and cut-off archives give
// no text (never a crash or a read past the end), and an independent reader
// (node-typedstream from npm) agrees on every archive it can read.
#include "ingest/AttributedBodyDecoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/HexBytes.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace tessaly {
namespace {

struct Sample {
  std::string name;
  std::vector<uint8_t> blob;
  std::string text;
};

std::vector<Sample> realSamples() {
  std::ifstream in(test::testDataFolder("typedstream") / "attributed-bodies.tsv");
  std::vector<Sample> out;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    out.push_back({line.substr(0, a), test::fromHex(line.substr(a + 1, b - a - 1)),
                   nlohmann::json::parse(line.substr(b + 1)).get<std::string>()});
  }
  return out;
}

std::optional<std::string> decode(const std::vector<uint8_t>& blob) {
  return AttributedBodyDecoder::text(blob.data(), blob.size());
}

std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// An archive as Messages writes it, holding `text`, with the length in the
// shortest form (one byte, 0x81 + 16 bits, 0x82 + 32 bits), or the one asked.
std::vector<uint8_t> archive(const std::string& text, int lengthForm = 0, bool mutableString = false) {
  std::vector<uint8_t> out = test::fromHex(
      "040b73747265616d747970656481e803840140848484124e5341747472696275746564537472696e67008484084e534f626a65637400"
      "8592");
  if (mutableString) {
    const auto cls = test::fromHex("8484840f4e534d757461626c65537472696e67018484084e53537472696e670194");
    out.insert(out.end(), cls.begin(), cls.end());
  } else {
    const auto cls = test::fromHex("848484084e53537472696e670194");
    out.insert(out.end(), cls.begin(), cls.end());
  }
  out.insert(out.end(), {0x84, 0x01, '+'});
  auto integer = [&](size_t n, int form) {
    if (form == 1) {
      out.push_back(static_cast<uint8_t>(n));
    } else if (form == 2) {
      out.insert(out.end(), {0x81, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
    } else {
      out.insert(out.end(), {0x82, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                             static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)});
    }
  };
  auto shortest = [](size_t n) { return n < 0x80 ? 1 : n < 0x8000 ? 2 : 4; };
  integer(text.size(), lengthForm != 0 ? lengthForm : shortest(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  // One run of attributes over the whole text, its length in UTF-16 units.
  size_t units = 0;
  for (unsigned char c : text) units += (c & 0xC0) != 0x80 ? ((c >= 0xF0) ? 2 : 1) : 0;
  out.insert(out.end(), {0x86, 0x84, 0x02, 'i', 'I', 0x01});
  integer(units, shortest(units));
  const auto tail = test::fromHex("928484840c4e5344696374696f6e6172790094840169008686");
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

std::string repeated(const std::string& unit, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += unit;
  return s;
}

TEST(AttributedBodyDecoderTest, RealArchivesGiveTheirTexts) {
  ASSERT_TRUE(test::testDataPresent("typedstream"));
  const std::vector<Sample> samples = realSamples();
  ASSERT_GE(samples.size(), 5u);
  for (const Sample& s : samples) EXPECT_EQ(decode(s.blob), s.text) << s.name;
}

TEST(AttributedBodyDecoderTest, EveryLengthForm) {
  const struct {
    std::string text;
    int form;
    bool mutableString;
  } cases[] = {{"", 1, false},
               {"x", 1, false},
               {repeated("a", 127), 1, false},
               {repeated("a", 128), 2, false},
               {repeated("é", 200), 2, true},
               {repeated("b", 0x7fff), 2, false},
               {repeated("c", 0x8000), 4, false},
               {repeated("😀", 20000), 4, true},
               {"short in a long form", 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.text.size()) + " bytes, form " + std::to_string(c.form));
    EXPECT_EQ(decode(archive(c.text, c.form, c.mutableString)), c.text);
  }
}

TEST(AttributedBodyDecoderTest, CutOffArchivesGiveNoText) {
  ASSERT_TRUE(test::testDataPresent("typedstream"));
  for (const Sample& s : realSamples()) {
    // Every prefix that ends before the text's last byte is short of what
    // it announces.
    const std::string b(s.blob.begin(), s.blob.end());
    const size_t textEnd = b.find(s.text) + s.text.size();
    ASSERT_NE(b.find(s.text), std::string::npos);
    for (size_t n = 0; n < textEnd; ++n) {
      const std::vector<uint8_t> prefix(s.blob.begin(), s.blob.begin() + static_cast<long>(n));
      // A copy of exactly n bytes, so that a read past its end is caught.
      EXPECT_EQ(decode(prefix), std::nullopt) << s.name << " cut at " << n;
    }
    EXPECT_EQ(AttributedBodyDecoder::text(nullptr, 0), std::nullopt);
  }
}

TEST(AttributedBodyDecoderTest, UnexpectedArchivesGiveNoText) {
  const std::vector<uint8_t> good = archive("hello");
  auto with = [&](size_t at, std::vector<uint8_t> replacement, size_t erase = 1) {
    std::vector<uint8_t> b = good;
    b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + erase));
    b.insert(b.begin() + static_cast<long>(at), replacement.begin(), replacement.end());
    return b;
  };
  const std::string g(good.begin(), good.end());
  const size_t lengthAt = g.find("hello") - 1;
  const struct {
    const char* name;
    std::vector<uint8_t> blob;
  } cases[] = {
      {"version 3", with(0, {0x03})},
      {"other signature", with(2, bytes("streamtypee"), 11)},
      {"root not attributed", with(g.find("NSAttributedString"), bytes("NSDictionaryXXXXXX"), 18)},
      {"first field not a string", with(g.find("NSString"), bytes("NSNumber"), 8)},
      {"length past the end (one byte)", with(lengthAt, {0x7f})},
      {"length past the end (16 bits)", with(lengthAt, {0x81, 0xff, 0x7f})},
      {"length past the end (32 bits)", with(lengthAt, {0x82, 0xff, 0xff, 0xff, 0x7f})},
      {"negative one-byte length", with(lengthAt, {0xfb})},
      {"negative 32-bit length", with(lengthAt, {0x82, 0xfb, 0xff, 0xff, 0xff})},
      {"a tag for a length", with(lengthAt, {0x83})},
      {"reference to an unknown string", with(g.find("+") - 2, {0xa0}, 3)},
      {"reference to an unknown class", with(g.find("NSString") + 9, {0xc0})},
      {"text not UTF-8", with(lengthAt + 1, {0xff})},
      {"empty", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.blob), std::nullopt) << c.name;

  // A class chain that refers to itself, and one nested very deep, end.
  std::vector<uint8_t> deep = test::fromHex("040b73747265616d747970656481e80384014084");
  for (int i = 0; i < 10000; ++i) deep.insert(deep.end(), {0x84, 0x84, 0x01, 'A', 0x00});
  EXPECT_EQ(decode(deep), std::nullopt);
  EXPECT_EQ(decode(with(g.find("NSString") + 9, {0x95})), std::nullopt);  // an object, not a class
  decode(with(g.find("NSString") + 9, {0x96}));                          // its own superclass: ends
}

// The path of a program on PATH, or "" when there is none.
std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// node-typedstream 1.4.1: the copy the dependency script installs for the
// test peers, else one installed once from the npm registry into the build
// tree. Empty with the reason when node, npm or the registry is not
// available.
std::string installedTypedstream(std::string& reason) {
  const std::string node = onPath("node"), npm = onPath("npm");
  if (node.empty() || npm.empty()) {
    reason = "node and npm are not installed";
    return "";
  }
  const std::string peers = "/opt/tessaly-test-peers";
  if (::access((peers + "/node_modules/node-typedstream/package.json").c_str(), R_OK) == 0) return peers;
  const std::string prefix = TESSALY_BINARY_DIR "/npm/typedstream";
  const std::string package = prefix + "/node_modules/node-typedstream/package.json";
  if (::access(package.c_str(), R_OK) != 0) {
    const char* home = std::getenv("HOME");
    const test::ChildResult r = test::runChildProcess(
        node, {npm, "install", "--no-audit", "--no-fund", "--prefix", prefix, "node-typedstream@1.4.1"},
        {std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
         std::string("HOME=") + (home ? home : "/tmp")});
    if (r.status != 0 || ::access(package.c_str(), R_OK) != 0) {
      reason = "could not install node-typedstream 1.4.1 from the npm registry: " + r.err.substr(0, 300);
      return "";
    }
  }
  return prefix;
}

TEST(AttributedBodyDecoderTest, AgreesWithNodeTypedstream) {
  ASSERT_TRUE(test::testDataPresent("typedstream"));
  std::string reason;
  const std::string prefix = installedTypedstream(reason);
  if (prefix.empty()) {
    std::printf("skipped: %s\n", reason.c_str());
    GTEST_SKIP() << reason;
  }
  std::vector<std::vector<uint8_t>> blobs;
  for (const Sample& s : realSamples()) blobs.push_back(s.blob);
  // Not the 32-bit length form: node-typedstream 1.4.1 reads two bytes for
  // it and fails on every such archive; the tests above cover that form.
  for (const auto& [text, form] : std::vector<std::pair<std::string, int>>{
           {"plain", 1}, {repeated("ü", 100), 2}, {repeated("z", 30000), 2}, {repeated("😀 ", 50), 2}})
    blobs.push_back(archive(text, form, text.size() % 2 == 0));

  test::TempDir dir;
  std::string hexLines;
  for (const auto& b : blobs) {
    static const char digits[] = "0123456789abcdef";
    for (uint8_t c : b) hexLines += {digits[c >> 4], digits[c & 15]};
    hexLines += "\n";
  }
  test::writeFile(dir.file("blobs.txt"), hexLines);
  test::writeFile(dir.file("decode.js"),
                  "const ts = require('node-typedstream');\n"
                  "const lines = require('fs').readFileSync(process.argv[2], 'utf8').split('\\n').filter(l => l);\n"
                  "const out = lines.map(h => { try {\n"
                  "  return ts.Unarchiver.open(Buffer.from(h, 'hex')).decodeAll()[0].values[0].string;\n"
                  "} catch (e) { return null; } });\n"
                  "process.stdout.write(JSON.stringify(out));\n");
  const test::ChildResult r = test::runChildProcess(onPath("node"), {dir.file("decode.js"), dir.file("blobs.txt")},
                                                    {"NODE_PATH=" + prefix + "/node_modules"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json texts = nlohmann::json::parse(r.out);
  ASSERT_EQ(texts.size(), blobs.size());
  for (size_t i = 0; i < blobs.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(texts[i].is_string()) << "node-typedstream could not read it";
    EXPECT_EQ(decode(blobs[i]), texts[i].get<std::string>());
  }
}

}  // namespace
}  // namespace tessaly
