// The PDF export, read back with poppler's pdfinfo and pdftotext: page size,
// header, every message exactly once across page breaks, footers with one
// page total, literal text where markup would be, and the page cap.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "proof/ConversationExporter.h"
#include "proof/ConversationPdf.h"
#include "proof/ExportFixture.h"
#include "proof/Sealer.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

std::string squeezed(const std::string& text) {
  return std::regex_replace(text, std::regex("[ \\t]+"), " ");
}

struct Rendered {
  std::string info;
  std::string text;
};

Rendered readBack(const std::string& pdf) {
  test::TempDir dir;
  const std::string path = dir.file("out.pdf");
  test::writeFile(path, pdf);
  return {test::runCommand("pdfinfo '" + path + "'"), test::runCommand("pdftotext -enc UTF-8 '" + path + "' -")};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // pdftotext starts every page after the first with a form feed.
  for (std::string line; std::getline(in, line);) {
    if (line.rfind('\f', 0) == 0) line.erase(0, 1);
    out.push_back(squeezed(line));
  }
  return out;
}

TEST(ConversationPdfTest, FixtureRendersHeaderMessagesAndFooter) {
  test::ProofArchive archive;
  archive.addFixtureConversation();
  const ConversationExporter exporter(archive.store, test::kFixtureOwner, archive.attachmentsRoot(), nullptr,
                                      ExportTimeZone::fixedOffset(3600));
  const ConversationExport c = exporter.gather(test::kFixtureKey);
  const Rendered r = readBack(exporter.pdf(c, TimePoint{1700000000}, "test"));

  EXPECT_NE(squeezed(r.info).find("Page size: 612 x 792 pts (letter)"), std::string::npos) << r.info;
  EXPECT_NE(squeezed(r.info).find("Pages: 1\n"), std::string::npos) << r.info;
  const std::string text = squeezed(r.text);
  for (const std::string& expected : {
           std::string("+15550001111\n"),
           std::string("Conversation key: +15550001111"),
           std::string("Archive owner: alice"),
           std::string("Participants: +15550001111, +15550002222"),
           std::string("Date range (UTC): 2023-11-14T22:13:20Z to 2023-11-14T22:14:20Z"),
           std::string("Messages: 5"),
           std::string("Exported: 2023-11-14 23:13:20 +01:00 (this computer's clock, not a trusted timestamp)"),
           std::string("Penwold test"),
           std::string("(no date) +15550002222"),
           std::string("2023-11-14 23:14:20 +01:00 Me"),
           std::string("<span>&amp;</span>"),
           std::string("[attachment] (no filename) (bytes not in vorp)"),
           std::string("[attachment] b.png (bytes not in vorp)"),
           // The digest wraps onto a line of its own.
           std::string("[attachment] photo.jpg sha256"),
           test::ProofArchive::photoSha256(),
           std::string("sources: src-a, src-b"),
           std::string("Line one\nLine two"),
           std::string("+15550001111 \xC2\xB7 page 1 of 1"),
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
  }
}

ConversationExport longConversation(int count) {
  ConversationExport c;
  c.owner = "alice";
  c.conversationKey = "long";
  c.title = "Long talk";
  char text[32];
  for (int i = 0; i < count; ++i) {
    ExportedMessage m;
    std::snprintf(text, sizeof text, "GUID-%05d", i);
    m.guid = text;
    m.date = TimePoint{1600000000.0 + i};
    m.senderName = m.senderHandle = "+1555";
    std::snprintf(text, sizeof text, "message %05d", i);
    m.text = text;
    c.messages.push_back(std::move(m));
  }
  return c;
}

TEST(ConversationPdfTest, LongConversationLosesAndRepeatsNoLine) {
  const int count = 5000;
  const ConversationExport c = longConversation(count);
  const Rendered r = readBack(ConversationPdf::render(c, TimePoint{0}, "test", ExportTimeZone::fixedOffset(0)));

  std::map<std::string, int> seen;
  std::vector<std::pair<int, int>> footers;
  const std::regex footer("Long talk \xC2\xB7 page ([0-9]+) of ([0-9]+)");
  for (const std::string& line : lines(r.text)) {
    std::smatch m;
    if (std::regex_search(line, m, footer)) footers.emplace_back(std::stoi(m[1]), std::stoi(m[2]));
    if (line.rfind("message ", 0) == 0) ++seen[line];
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(count));
  for (const auto& [line, n] : seen) EXPECT_EQ(n, 1) << line;
  ASSERT_GT(footers.size(), 1u);
  for (size_t i = 0; i < footers.size(); ++i) {
    EXPECT_EQ(footers[i].first, static_cast<int>(i + 1));
    EXPECT_EQ(footers[i].second, static_cast<int>(footers.size()));
  }
  EXPECT_NE(squeezed(r.info).find("Pages: " + std::to_string(footers.size()) + "\n"), std::string::npos);
}

// A noncharacter anywhere a message shows it is drawn like any character
// the font lacks, and every later message still reaches the page: a text
// cairo refuses would otherwise end the drawing there, page after page of
// the PDF left blank.
TEST(ConversationPdfTest, NoncharactersCutNoMessageOut) {
  const char* noncharacters[] = {"\xEF\xBF\xBF", "\xEF\xBF\xBE", "\xEF\xB7\x90", "\xF4\x8F\xBF\xBF"};
  enum class Where { text, senderName, attachmentName, title };
  const int count = 120;
  for (const char* noncharacter : noncharacters) {
    for (const Where where : {Where::text, Where::senderName, Where::attachmentName, Where::title}) {
      SCOPED_TRACE(std::string(noncharacter) + " in place " + std::to_string(static_cast<int>(where)));
      ConversationExport c = longConversation(count);
      ExportedMessage& second = c.messages[1];
      switch (where) {
        case Where::text: *second.text += std::string(" ") + noncharacter + " after"; break;
        case Where::senderName: second.senderName = std::string("Bob ") + noncharacter; break;
        case Where::attachmentName:
          second.attachments.push_back(ExportedAttachment{std::string("a") + noncharacter + ".jpg", std::nullopt});
          break;
        // A group chat's name is its title and its key, chosen by anyone in it.
        case Where::title:
          c.title += std::string(" ") + noncharacter;
          c.conversationKey = c.title;
          break;
      }
      const Rendered r = readBack(ConversationPdf::render(c, TimePoint{0}, "test", ExportTimeZone::fixedOffset(0)));
      std::set<std::string> seen;
      std::string lastFooter;
      const std::regex footer("Long talk.* \xC2\xB7 page ([0-9]+) of ([0-9]+)");
      for (const std::string& line : lines(r.text)) {
        std::smatch m;
        if (std::regex_search(line, m, footer)) lastFooter = m[1].str() + " of " + m[2].str();
        if (line.rfind("message ", 0) == 0) seen.insert(line.substr(0, 13));
      }
      EXPECT_EQ(seen.size(), static_cast<size_t>(count));
      const size_t of = lastFooter.find(" of ");
      ASSERT_NE(of, std::string::npos);
      EXPECT_EQ(lastFooter.substr(0, of), lastFooter.substr(of + 4));
    }
  }
}

// One message longer than a page goes on over the next pages, every line of
// it once, and the message after it follows.
TEST(ConversationPdfTest, AMessageLongerThanAPageIsRenderedWhole) {
  ConversationExport c = longConversation(2);
  std::string body;
  for (int i = 0; i < 300; ++i) body += "body line " + std::to_string(1000 + i) + "\n";
  c.messages[0].text = body;
  const Rendered r = readBack(ConversationPdf::render(c, TimePoint{0}, "test", ExportTimeZone::fixedOffset(0)));
  std::map<std::string, int> seen;
  for (const std::string& line : lines(r.text))
    if (line.rfind("body line ", 0) == 0) ++seen[line];
  ASSERT_EQ(seen.size(), 300u);
  for (const auto& [line, n] : seen) EXPECT_EQ(n, 1) << line;
  EXPECT_NE(r.text.find("message 00001"), std::string::npos);
  EXPECT_NE(squeezed(r.text).find("Long talk \xC2\xB7 page 3 of "), std::string::npos);
}

// A text far longer than one layout takes (one word of 30,000 characters,
// 3,000 short lines) is laid out in pieces: every character is drawn once,
// in order, and every line once.
TEST(ConversationPdfTest, AVeryLongTextLosesAndRepeatsNothing) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string word;
  while (word.size() < 30000) word += alphabet;
  std::string manyLines;
  for (int i = 0; i < 3000; ++i) manyLines += "short line " + std::to_string(10000 + i) + "\n";
  ConversationExport c = longConversation(3);
  c.messages[0].text = word;
  c.messages[1].text = manyLines;
  const Rendered r = readBack(ConversationPdf::render(c, TimePoint{0}, "test", ExportTimeZone::fixedOffset(0)));
  std::string drawnWord;
  std::map<std::string, int> seen;
  for (const std::string& line : lines(r.text)) {
    if (line.rfind("ABCDEFGHIJ", 0) == 0 || (!drawnWord.empty() && drawnWord.size() < word.size() &&
                                             line.find(' ') == std::string::npos && !line.empty()))
      drawnWord += line;
    if (line.rfind("short line ", 0) == 0) ++seen[line];
  }
  EXPECT_EQ(drawnWord, word);
  EXPECT_EQ(seen.size(), 3000u);
  for (const auto& [line, n] : seen) EXPECT_EQ(n, 1) << line;
  EXPECT_NE(r.text.find("message 00002"), std::string::npos);
}

// The first page as an image, for comparing what is drawn: text extraction
// leaves out a hyphen that Pango adds at a break.
std::string firstPageImage(const std::string& pdf) {
  test::TempDir dir;
  test::writeFile(dir.file("in.pdf"), pdf);
  test::runCommand("pdftoppm -r 72 -gray -singlefile '" + dir.file("in.pdf") + "' '" + dir.file("page") + "'");
  return FileSystem::readFile(dir.file("page.pgm"));
}

// How many pictures the PDF draws; a colour emoji is drawn as one.
int pictureCount(const std::string& pdf) {
  test::TempDir dir;
  test::writeFile(dir.file("in.pdf"), pdf);
  const std::string list = test::runCommand("pdfimages -list '" + dir.file("in.pdf") + "'");
  std::istringstream in(list);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string page, number, type;
    if (fields >> page >> number >> type && type == "image") ++count;
  }
  return count;
}

// A token wider than the text area (a digest, base64) breaks between
// characters with nothing drawn that is not in the message: the page looks
// exactly as if the message had broken there itself.
TEST(ConversationPdfTest, LongTokensBreakWithoutADrawnHyphen) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string token;
  for (int i = 0; i < 12; ++i) token += alphabet;
  ConversationExport c = longConversation(1);
  c.messages[0].text = token;
  const std::string wrapped = ConversationPdf::render(c, TimePoint{0}, "test", ExportTimeZone::fixedOffset(0));

  std::vector<std::string> pieces;
  for (const std::string& line : lines(readBack(wrapped).text)) {
    if (!line.empty() && line.find_first_not_of(alphabet) == std::string::npos) pieces.push_back(line);
  }
  ASSERT_GT(pieces.size(), 1u);
  std::string joined;
  std::string broken;
  for (const std::string& piece : pieces) {
    joined += piece;
    broken += (broken.empty() ? "" : "\n") + piece;
  }
  ASSERT_EQ(joined, token);
  c.messages[0].text = broken;
  const std::string image = firstPageImage(wrapped);
  ASSERT_FALSE(image.empty());
  EXPECT_TRUE(image == firstPageImage(ConversationPdf::render(c, TimePoint{0}, "test", ExportTimeZone::fixedOffset(0))));
}

// The header says what a seal without an anchor proves, as the export sheet
// and qxctl do: the PDF is written before its seal is anchored, if ever.
TEST(ConversationPdfTest, TheHeaderSaysWhatASealWithoutAnAnchorProves) {
  const std::string text =
      squeezed(readBack(ConversationPdf::render(longConversation(1), TimePoint{0}, "v", ExportTimeZone::fixedOffset(0)))
                   .text);
  const std::string oneLine = std::regex_replace(text, std::regex("\n"), " ");
  EXPECT_NE(oneLine.find(std::string(Sealer::unanchoredCopy)), std::string::npos) << text;
  EXPECT_EQ(oneLine.find("proves it has not changed"), std::string::npos) << text;
}

// Names come from other people. A right-to-left override in a file name or
// a group name reorders nothing after it, and a format character in a field
// is drawn as a box naming it, in the text layer too: a handle holding a
// zero-width space no longer looks like the handle without it.
TEST(ConversationPdfTest, AFieldCannotReorderWhatFollowsItOrHideACharacter) {
  const std::string rlo = "\xE2\x80\xAE";
  const std::string digest = test::ProofArchive::photoSha256();
  ConversationExport c = longConversation(2);
  c.title = c.conversationKey = "Family" + rlo + " 2";
  c.messages[0].attachments.push_back(ExportedAttachment{"photo" + rlo + "gpj.exe", digest});
  c.messages[1].senderName = c.messages[1].senderHandle = "+1555" + rlo + "0001111";
  const std::vector<std::string> text = lines(readBack(ConversationPdf::render(c, TimePoint{0}, "v",
                                                                               ExportTimeZone::fixedOffset(0))).text);
  auto lineWith = [&](const std::string& part, size_t after = 0) {
    for (size_t i = 0; i + after < text.size(); ++i)
      if (text[i].find(part) != std::string::npos) return text[i + after];
    return std::string();
  };
  // The digest wraps onto a line of its own.
  EXPECT_EQ(lineWith("[attachment]"), "[attachment] photo RLO gpj.exe sha256");
  EXPECT_EQ(lineWith("[attachment]", 1), digest);
  EXPECT_EQ(lineWith("page 1"), "Family RLO 2 \xC2\xB7 page 1 of 1");
  EXPECT_EQ(lineWith("Family"), "Family RLO 2");
  EXPECT_NE(lineWith("+1555 RLO 0001111"), "");

  for (const char* format : {"\xE2\x80\x8B", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAC",
                             "\xE2\x81\xA6", "\xE2\x81\xA8", "\xE2\x81\xA9"}) {
    SCOPED_TRACE(format);
    ConversationExport real = longConversation(1);
    real.messages[0].senderName = real.messages[0].senderHandle = "+15550001111";
    ConversationExport lookalike = real;
    lookalike.messages[0].senderName = lookalike.messages[0].senderHandle = std::string("+1555") + format + "0001111";
    const std::string realPdf = ConversationPdf::render(real, TimePoint{0}, "v", ExportTimeZone::fixedOffset(0));
    const std::string lookalikePdf =
        ConversationPdf::render(lookalike, TimePoint{0}, "v", ExportTimeZone::fixedOffset(0));
    EXPECT_NE(firstPageImage(lookalikePdf), firstPageImage(realPdf));
    EXPECT_NE(squeezed(readBack(lookalikePdf).text), squeezed(readBack(realPdf).text));
  }
}

// The joiners and variation selectors that emoji sequences and scripts
// need cannot reorder a line: in a field they are drawn as written, never
// as a box, while a direction override still is. A name with them draws
// exactly as the same name without them where they join nothing, and the
// text layer reads a Persian name and a family emoji's name whole.
TEST(ConversationPdfTest, JoinersAndVariationSelectorsInAFieldAreDrawnAsWritten) {
  const std::string plain = "\xC4\x81" "bcd";  // "ābcd": not Latin-1, so it is a field
  const std::vector<std::pair<std::string, bool>> cases = {
      {"\xE2\x80\x8C", false},       // ZERO WIDTH NON-JOINER
      {"\xE2\x80\x8D", false},       // ZERO WIDTH JOINER
      {"\xEF\xB8\x80", false},       // VARIATION SELECTOR-1
      {"\xEF\xB8\x8F", false},       // VARIATION SELECTOR-16
      {"\xF3\xA0\x84\x80", false},  // VARIATION SELECTOR-17
      {"\xF3\xA0\x87\xAF", false},  // VARIATION SELECTOR-256
      {"\xE2\x80\xAE", true},        // RIGHT-TO-LEFT OVERRIDE
      {"\xE2\x80\x8B", true},        // ZERO WIDTH SPACE
  };
  auto titled = [](const std::string& title) {
    ConversationExport c = longConversation(1);
    c.title = c.conversationKey = title;
    return ConversationPdf::render(c, TimePoint{0}, "v", ExportTimeZone::fixedOffset(0));
  };
  const std::string plainPdf = titled(plain);
  for (const auto& [character, boxed] : cases) {
    SCOPED_TRACE(character);
    const std::string pdf = titled("\xC4\x81" "b" + character + "cd");
    EXPECT_EQ(firstPageImage(pdf) == firstPageImage(plainPdf), !boxed);
    EXPECT_EQ(squeezed(readBack(pdf).text) == squeezed(readBack(plainPdf).text), !boxed);
  }

  const std::string persian = "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xB1\xD9\x88\xD9\x85";  // "می‌روم"
  const std::string family =
      "Family \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
      "\xF0\x9F\x91\xA6";
  ConversationExport c = longConversation(1);
  c.title = c.conversationKey = persian;
  c.messages[0].senderName = family;
  const std::string pdf = ConversationPdf::render(c, TimePoint{0}, "v", ExportTimeZone::fixedOffset(0));
  const std::vector<std::string> text = lines(readBack(pdf).text);
  // poppler sets right-to-left text between U+202B and U+202C and leaves
  // the non-joiner out: it reads the name's letters in their order.
  EXPECT_NE(std::find(text.begin(), text.end(),
                      "Conversation key: \xE2\x80\xAB\xD9\x85\xDB\x8C\xD8\xB1\xD9\x88\xD9\x85\xE2\x80\xAC"),
            text.end());
  // The colour emoji font is drawn as a picture, one per sequence: the
  // family is one, not four people and three boxes. The text layer has
  // the name up to the picture.
  EXPECT_NE(std::find(text.begin(), text.end(), "2020-09-13 12:26:40 +00:00 Family"), text.end());
  EXPECT_EQ(pictureCount(pdf), 1);
  for (const std::string& line : text) EXPECT_EQ(line.find("ZW"), std::string::npos) << line;
}

// Two chats of one name under one key: the header names both; a
// conversation of one chat has no such line.
TEST(ConversationPdfTest, TheHeaderNamesEveryChatOfAnExportOfMoreThanOne) {
  ConversationExport c = longConversation(3);
  for (ExportedMessage& m : c.messages) m.chat = "chat111";
  const std::string one =
      squeezed(readBack(ConversationPdf::render(c, TimePoint{0}, "v", ExportTimeZone::fixedOffset(0))).text);
  EXPECT_EQ(one.find("Chats"), std::string::npos) << one;
  c.messages[1].chat = "chat222";
  const std::string two =
      squeezed(readBack(ConversationPdf::render(c, TimePoint{0}, "v", ExportTimeZone::fixedOffset(0))).text);
  EXPECT_NE(two.find("Messages: 3\nChats under this key: chat111 (2 messages), chat222 (1 message)\n"),
            std::string::npos)
      << two;
}

// A renamed group's export names the keys the rest of its chat is under,
// each key once with its count over the export's chats; any other export
// has no such line.
TEST(ConversationPdfTest, TheHeaderNamesTheOtherKeysOfARenamedGroup) {
  ConversationExport c = longConversation(2);
  const std::string none =
      squeezed(readBack(ConversationPdf::render(c, TimePoint{0}, "v", ExportTimeZone::fixedOffset(0))).text);
  EXPECT_EQ(none.find("Other keys"), std::string::npos) << none;
  c.otherKeys = {{"chat444", "Group 0", 88}, {"chat444", "Trip", 1}, {"chat555", "Group 0", 1}};
  const std::string named =
      squeezed(readBack(ConversationPdf::render(c, TimePoint{0}, "v", ExportTimeZone::fixedOffset(0))).text);
  EXPECT_NE(named.find("Messages: 2\nOther keys of the same chat: Group 0 (89 messages), Trip (1 message)\n"),
            std::string::npos)
      << named;
}

// A name that holds a line break draws no line of its own: what it plants
// stays on the line of the field it is in, in the header, the title and
// every footer alike.
TEST(ConversationPdfTest, ALineBreakInANameDrawsNoLineOfItsOwn) {
  for (const std::string& brk : {std::string("\n"), std::string("\r\n"), std::string("\xC2\x85"),
                                 std::string("\xE2\x80\xA8"), std::string("\xE2\x80\xA9")}) {
    SCOPED_TRACE(testing::PrintToString(brk));
    ConversationExport c = longConversation(2);
    c.title = c.conversationKey = "Old" + brk + "SEALED AND ANCHORED";
    c.otherKeys = {{"chat444", "Trip" + brk + "Messages: 500", 3}};
    const std::vector<std::string> text = lines(
        readBack(ConversationPdf::render(c, TimePoint{0}, "v", ExportTimeZone::fixedOffset(0))).text);
    for (const std::string& line : text) {
      EXPECT_NE(line.rfind("SEALED", 0), 0u) << line;
      EXPECT_NE(line.rfind("Messages: 500", 0), 0u) << line;
    }
    auto has = [&](const std::string& part) {
      return std::any_of(text.begin(), text.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("Other keys of the same chat: Trip")) << testing::PrintToString(text);
    EXPECT_TRUE(has("Conversation key: Old")) << testing::PrintToString(text);
  }
}

TEST(ConversationPdfTest, NoParticipantsAndNoDates) {
  ConversationExport c;
  c.owner = "alice";
  c.conversationKey = c.title = "k";
  ExportedMessage m;
  m.guid = "g";
  m.isFromMe = true;
  m.senderName = "Me";
  m.senderHandle = "alice";
  m.text = "";
  c.messages.push_back(m);
  const std::string text =
      squeezed(readBack(ConversationPdf::render(c, TimePoint{0}, "v", ExportTimeZone::fixedOffset(0))).text);
  EXPECT_NE(text.find("Participants: (none besides the owner)"), std::string::npos) << text;
  EXPECT_NE(text.find("Date range (UTC): ? to ?"), std::string::npos);
  EXPECT_NE(text.find("(no date) Me"), std::string::npos);
}

TEST(ConversationPdfTest, TheSameExportRendersTheSameBytes) {
  const ConversationExport c = longConversation(60);
  const std::string first = ConversationPdf::render(c, TimePoint{0}, "v", ExportTimeZone::fixedOffset(0));
  EXPECT_EQ(ConversationPdf::render(c, TimePoint{0}, "v", ExportTimeZone::fixedOffset(0)), first);
  EXPECT_EQ(first.find("/CreationDate"), std::string::npos);
}

}  // namespace
}  // namespace tessaly
