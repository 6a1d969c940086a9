// The reading screens' texts and rules: conversation rows and the filter,
// paging and day headers, bubble texts, attachment forms and paths.
#include <gtest/gtest.h>

#include "app/model/AttachmentPresentation.h"
#include "app/screens/browse/ConversationRows.h"
#include "app/screens/browse/MessageBubbleText.h"
#include "app/common/ReadingFormat.h"
#include "app/model/ThreadPaging.h"

namespace penwold {
namespace {

using tessaly::NameSource;
using tessaly::ResolvedName;
using tessaly::TimePoint;
using Hit = tessaly::VorpStore::SearchHit;
using Ref = tessaly::VorpStore::AttachmentRef;

// 2024-03-05 15:07:00 UTC, a Tuesday.
constexpr double kTuesday = 1709651220;

// Fills in just what a test cares about. The default of one source, "a", makes a hit
// uncorroborated unless the test passes at least two, and fromMe defaults to a received message.
Hit hit(std::string guid, std::optional<std::string> text = std::nullopt, std::optional<double> date = std::nullopt,
        std::vector<std::string> seenIn = {"a"}, bool fromMe = false) {
  Hit h;
  h.guid = std::move(guid);
  h.text = std::move(text);
  // The field is written only when a date is given. An undated hit keeps the value a new Hit
  // starts with, which the day header and detail line tests rely on as meaning no date.
  if (date) h.date = TimePoint{*date};
  h.seenIn = std::move(seenIn);
  h.isFromMe = fromMe;
  return h;
}

// Every reference gets the same guid, so tests tell attachments apart by filename. hadFile has
// three states: true, false and not recorded, and the note test needs all three.
Ref attRef(std::optional<std::string> name, std::optional<std::string> mime = std::nullopt, int64_t bytes = 0,
        std::optional<bool> hadFile = std::nullopt) {
  Ref r;
  r.guid = "att";
  r.originalFilename = std::move(name);
  r.mimeType = std::move(mime);
  r.totalBytes = bytes;
  r.hadSourceFile = hadFile;
  return r;
}

// The expected strings assume US English and UTC. Under another time zone the same instant would
// show another hour, and the day boundary checked below would move.
TEST(ReadingViewModelsTest, DatesFollowTheLocale) {
  EXPECT_EQ(ReadingFormat::yearMonthDay(TimePoint{kTuesday}), "Mar 5, 2024");
  EXPECT_EQ(ReadingFormat::weekdayDate(TimePoint{kTuesday}), "Tuesday, Mar 5, 2024");
  // The character before PM is a narrow no-break space, not an ordinary one. Typing a plain space
  // here would make the comparison fail though both look alike.
  EXPECT_EQ(ReadingFormat::timeOfDay(TimePoint{kTuesday}), "3:07\u202fPM");
  // Eight hours after 15:07 is 23:07 on the same day, and nine hours is 00:07 on March 6. The pair
  // therefore tests the calendar day, not a distance of 24 hours.
  EXPECT_TRUE(ReadingFormat::sameDay(TimePoint{kTuesday}, TimePoint{kTuesday + 8 * 3600}));
  EXPECT_FALSE(ReadingFormat::sameDay(TimePoint{kTuesday}, TimePoint{kTuesday + 9 * 3600}));
}

TEST(ReadingViewModelsTest, RowsShowTheResolvedNameAndCaption) {
  tessaly::VorpStore::ConversationSummary c{"+15551234567", "+15551234567", 1, TimePoint{kTuesday - 86400},
                                            TimePoint{kTuesday}};
  // The handle joins the caption and the label when the title is some other name. For an
  // unresolved name the title already is the handle, so it is not repeated. The label leaves out
  // the date in all cases, and a count of 1 takes the singular.
  struct Case {
    ResolvedName name;
    int64_t count;
    bool dated;
    QString caption;
    QString label;
  } cases[] = {
      {{"Ada", NameSource::contacts, "+15551234567"}, 1, true, "+15551234567 · 1 message · Mar 5, 2024",
       "Ada, +15551234567, 1 message"},
      {{"+15551234567", NameSource::unresolved, "+15551234567"}, 2, true, "2 messages · Mar 5, 2024",
       "+15551234567, 2 messages"},
      {{"Mum", NameSource::override, "+15551234567"}, 0, false, "+15551234567 · 0 messages",
       "Mum, +15551234567, 0 messages"},
      {{"+15551234567", NameSource::unresolved, "+15551234567"}, 199801, false, "199,801 messages",
       "+15551234567, 199,801 messages"},
  };
  for (const auto& k : cases) {
    // One summary serves all the cases, so count and date are both set on each pass. Otherwise the
    // third case, which is undated, would inherit the date of the second.
    c.messageCount = k.count;
    c.lastDate = k.dated ? std::optional<TimePoint>(TimePoint{kTuesday}) : std::nullopt;
    const auto r = ConversationRows::row(c, k.name);
    EXPECT_EQ(r.title, QString::fromStdString(k.name.display));
    EXPECT_EQ(r.caption(), k.caption);
    EXPECT_EQ(r.accessibilityLabel, k.label);
  }
}

TEST(ReadingViewModelsTest, ContextMenuDependsOnWhereTheNameCameFrom) {
  using A = ConversationRows::MenuItem::Action;
  const auto own = ConversationRows::contextMenu({"Mum", NameSource::override, "h"});
  // The size is asserted rather than expected, because the lines below index into the list and
  // must not run on a shorter one.
  ASSERT_EQ(own.size(), 4u);
  EXPECT_EQ(own[0].title, "Edit name…");
  EXPECT_EQ(own[1].action, A::removeName);
  EXPECT_EQ(own[1].title, "Remove my name");
  EXPECT_TRUE(own[1].destructive);
  EXPECT_EQ(own[2].action, A::divider);
  EXPECT_EQ(own[3].title, "Copy handle");
  // A name from contacts and no name at all give the same menu. With no override there is nothing
  // to remove, so the remove entry goes and the first entry offers naming instead of editing.
  for (NameSource s : {NameSource::contacts, NameSource::unresolved}) {
    const auto other = ConversationRows::contextMenu({"x", s, "h"});
    ASSERT_EQ(other.size(), 3u);
    EXPECT_EQ(other[0].title, "Name this contact…");
    EXPECT_EQ(other[1].action, A::divider);
  }
}

TEST(ReadingViewModelsTest, FilterMatchesKeyOrResolvedNameCaseInsensitively) {
  // The filter is looked for as a substring of either name, and an empty filter keeps the row. In
  // the first case the number does not contain "ada" but "Adaline Byron" does, so the row stays.
  struct Case {
    QString display, resolved, filter;
    bool keep;
  } cases[] = {
      {"+15551234567", "Adaline Byron", "ada", true},  // the resolved name matches
      {"Adamant Hikers", "Adamant Hikers", "ADA", true},
      {"+15551234567", "+15551234567", "ada", false},
      {"+15551234567", "Ada", "", true},
      {"Book club", "Book club", " club", true},  // used as typed, not trimmed
      {"Bookclub", "Bookclub", " club", false},
  };
  for (const auto& k : cases) EXPECT_EQ(ConversationRows::matches(k.display, k.resolved, k.filter), k.keep) << k.filter.toStdString();
}

TEST(ReadingViewModelsTest, NamingSheetRules) {
  EXPECT_FALSE(ConversationRows::canSave(""));
  // canSave judges the trimmed text, so blanks and tabs count as empty, while " Ada " passes with
  // its spaces still in place.
  EXPECT_FALSE(ConversationRows::canSave(" \t "));
  EXPECT_TRUE(ConversationRows::canSave(" Ada "));
  EXPECT_EQ(ConversationRows::savedName("  Ada Byron \n"), "Ada Byron");
  // savedName trims but does not refuse: a lone newline becomes an empty string. Turning down such
  // input is the job of canSave.
  EXPECT_EQ(ConversationRows::savedName("\n"), "");
  EXPECT_EQ(ConversationRows::prefill({"Ada", NameSource::contacts, "h"}), "Ada");
  // An unresolved name displays the bare handle. The field starts empty then, so that the handle
  // is not offered as if it were a name.
  EXPECT_EQ(ConversationRows::prefill({"h", NameSource::unresolved, "h"}), "");
}

TEST(ReadingViewModelsTest, ListStateTakesTheFirstCaseThatHolds) {
  using S = ConversationRows::ListState;
  // The arguments act as loading, sources present and list empty. Here the second and third would
  // also fit noSources, so the result shows that loading is tested first when there are no rows
  // yet.
  EXPECT_EQ(ConversationRows::listState(true, false, true), S::loading);
  EXPECT_EQ(ConversationRows::listState(false, false, true), S::noSources);
  EXPECT_EQ(ConversationRows::listState(false, true, true), S::nothingArchived);
  EXPECT_EQ(ConversationRows::listState(false, true, false), S::list);
  // A list on screen stays while it is read again, with the small indicator.
  EXPECT_EQ(ConversationRows::listState(true, true, false), S::list);
  EXPECT_TRUE(ConversationRows::showsRefreshing(true, S::list));
  EXPECT_FALSE(ConversationRows::showsRefreshing(false, S::list));
  // The small indicator belongs to a list already on screen. During the first load the loading
  // state itself tells the reader, so the indicator stays off.
  EXPECT_FALSE(ConversationRows::showsRefreshing(true, S::loading));
}

TEST(ReadingViewModelsTest, PagingRanges) {
  using R = ThreadPaging::Range;
  // A range is an offset and a limit. For 450 messages the newest 200 start at 450 - 200 = 250.
  // For 120 the offset stops at 0 and the limit stays 200, more than there is to read.
  EXPECT_EQ(ThreadPaging::latest(450), (R{250, 200}));
  EXPECT_EQ(ThreadPaging::latest(201), (R{1, 200}));
  EXPECT_EQ(ThreadPaging::latest(120), (R{0, 200}));
  EXPECT_EQ(ThreadPaging::earlier(250), (R{50, 200}));
  // Unlike the newest page, an earlier page shortens its limit. With 50 messages left the range is
  // 0 to 49; a limit of 200 would read 150 messages that are already loaded.
  EXPECT_EQ(ThreadPaging::earlier(50), (R{0, 50}));
  EXPECT_EQ(ThreadPaging::earlier(1), (R{0, 1}));
  // At offset 0 nothing older exists, and the result is empty rather than a range of length zero.
  EXPECT_FALSE(ThreadPaging::earlier(0));
  // The arguments are the loaded count and the total, and the title shows their difference: 450 -
  // 200 = 250.
  EXPECT_EQ(ThreadPaging::loadEarlierTitle(200, 450), "Load earlier messages (250 older)");
  EXPECT_EQ(ThreadPaging::loadEarlierTitle(200, 201), "Load earlier messages (1 older)");
  // Large counts in the locale's grouping.
  EXPECT_EQ(ThreadPaging::loadEarlierTitle(200, 199801), "Load earlier messages (199,601 older)");
  EXPECT_TRUE(ThreadPaging::showsLoadEarlier(0, 10));
  EXPECT_FALSE(ThreadPaging::showsLoadEarlier(10, 10));
}

TEST(ReadingViewModelsTest, DayHeaders) {
  const std::vector<Hit> messages{
      hit("u1"),                        // undated: no header
      hit("a", "x", kTuesday),          // after an undated one: header
      hit("b", "x", kTuesday + 3600),   // same day: none
      hit("u2"),                        // undated: none
      hit("c", "x", kTuesday + 7200),   // after an undated one: header
      hit("d", "x", kTuesday + 86400),  // next day: header
  };
  // Each message is compared with its direct predecessor alone. "c" is on the same day as "b", yet
  // it gets a header because the undated "u2" stands between them.
  const bool expected[] = {false, true, false, false, true, true};
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(ThreadPaging::startsNewDay(messages, i), expected[i]) << i;
  // The first message has no predecessor to compare with, so a date is enough to give it a header.
  EXPECT_TRUE(ThreadPaging::startsNewDay({hit("a", "x", kTuesday)}, 0));
}

TEST(ReadingViewModelsTest, PrependDropsMessagesAlreadyLoaded) {
  const std::vector<Hit> loaded{hit("c"), hit("d")};
  // The fetched page overlaps the loaded list in "c" and also repeats "a" within itself. Both
  // extras are dropped, leaving a, b, c, d.
  const auto merge = ThreadPaging::prepend({hit("a"), hit("b"), hit("c"), hit("a")}, loaded);
  ASSERT_EQ(merge.messages.size(), 4u);
  // This counts the messages actually added, not the four fetched. A caller that used the fetched
  // count to shift positions would be off by two.
  EXPECT_EQ(merge.prepended, 2u);
  EXPECT_EQ(merge.messages[0].guid, "a");
  EXPECT_EQ(merge.messages[1].guid, "b");
  EXPECT_EQ(merge.messages[2].guid, "c");

  // The map is changed in place, and an entry already there wins: "c" keeps its attachment
  // although the fetched map brings another, while "a" is new and is added.
  std::map<std::string, std::vector<Ref>> into{{"c", {attRef("kept")}}};
  ThreadPaging::mergeAttachments(into, {{"c", {attRef("fetched")}}, {"a", {attRef("new")}}});
  EXPECT_EQ(into["c"].front().originalFilename, "kept");
  EXPECT_EQ(into["a"].front().originalFilename, "new");
}

TEST(ReadingViewModelsTest, BubbleTextAndSummary) {
  // The UTF-8 bytes of U+FFFC, the object replacement character, which holds an attachment's place
  // in the text. It does not count as text when a bubble is chosen.
  const std::string fffc = "\xEF\xBF\xBC";
  // A text bubble appears when real text remains or when there is no attachment to show instead.
  // Case 1 reduces to nothing but has a picture, so no bubble; case 2 has neither and says "Empty
  // message". A single attachment is named in the summary, while three are just counted.
  struct Case {
    Hit message;
    std::vector<Ref> attachments;
    bool textBubble;
    bool storedText;
    QString summary;
  } cases[] = {
      {hit("1", fffc + "  " + fffc, kTuesday), {attRef("IMG_1.heic")}, false, false,
       "1 attachment: IMG_1.heic. Mar 5, 2024, 3:07\u202fPM"},
      {hit("2", fffc), {}, true, false, "Empty message"},
      {hit("3"), {}, true, false, "Empty message"},
      {hit("4", std::nullopt, std::nullopt, {"a", "b"}), {}, true, false, "corroborated in 2 sources"},
      {hit("5", "  hi there  "), {}, true, true, "hi there"},
      {hit("6", "look", kTuesday), {attRef("a"), attRef("b"), attRef(std::nullopt)}, true, true,
       "look. 3 attachments. Mar 5, 2024, 3:07\u202fPM"},
      {hit("7", std::nullopt), {attRef(std::nullopt)}, false, false, "1 attachment"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(MessageBubbleText::showsTextBubble(k.message, k.attachments.size()), k.textBubble) << k.message.guid;
    EXPECT_EQ(MessageBubbleText::showsStoredText(k.message), k.storedText) << k.message.guid;
    EXPECT_EQ(MessageBubbleText::accessibilitySummary(k.message, k.attachments), k.summary) << k.message.guid;
  }
  // The speaker comes from isFromMe alone; this hit has empty text, no date and no sources.
  EXPECT_EQ(MessageBubbleText::accessibilityLabel(hit("x", "", {}, {}, true)), "You said");
  EXPECT_EQ(MessageBubbleText::accessibilityLabel(hit("x")), "They said");
}

TEST(ReadingViewModelsTest, DetailLineAndSeparator) {
  // The two hits differ in both date and number of sources, so each pair of checks below sees the
  // dated, single-source case and the undated, corroborated one.
  const Hit one = hit("1", "x", kTuesday, {"mac"});
  const Hit two = hit("2", "x", std::nullopt, {"mac", "phone"});
  EXPECT_FALSE(MessageBubbleText::isCorroborated(one));
  EXPECT_TRUE(MessageBubbleText::isCorroborated(two));
  EXPECT_EQ(MessageBubbleText::corroborationTooltip(two), "Found in 2 sources: mac, phone");
  EXPECT_EQ(MessageBubbleText::detailTime(one), "3:07\u202fPM");
  EXPECT_EQ(MessageBubbleText::detailTime(two), "");
  EXPECT_EQ(MessageBubbleText::tooltip(two), "");
  EXPECT_EQ(MessageBubbleText::separator(std::nullopt), "");
  EXPECT_EQ(MessageBubbleText::separator(TimePoint{kTuesday}), "Tuesday, Mar 5, 2024");
}

TEST(ReadingViewModelsTest, AttachmentSymbolsAndForms) {
  // Types are compared as written, with case. "application/pdf" gets its own symbol, but
  // "APPLICATION/PDF" and "Image/png" fall back to the general one, as does a missing type.
  struct Case {
    std::optional<std::string> mime;
    const char* symbol;
  } cases[] = {
      {"video/mp4", "play.rectangle.fill"}, {"image/png", "photo"},          {"audio/m4a", "waveform"},
      {"application/pdf", "doc.richtext"},  {"APPLICATION/PDF", "doc"},      {"text/plain", "doc"},
      {std::nullopt, "doc"},                {"Image/png", "doc"},
  };
  for (const auto& k : cases) EXPECT_EQ(AttachmentPresentation::symbolName(k.mime), k.symbol);
  using F = AttachmentPresentation::Form;
  // The image form needs both flags and an image type. Each line below takes away one of the
  // three, and each time the attachment falls back to a row.
  EXPECT_EQ(AttachmentPresentation::form(true, "image/jpeg", true), F::image);
  EXPECT_EQ(AttachmentPresentation::form(true, "image/jpeg", false), F::row);
  EXPECT_EQ(AttachmentPresentation::form(false, "image/jpeg", true), F::row);
  EXPECT_EQ(AttachmentPresentation::form(true, std::nullopt, true), F::row);
}

TEST(ReadingViewModelsTest, AttachmentRowTexts) {
  EXPECT_EQ(AttachmentPresentation::title(attRef(std::nullopt)), "Attachment");
  EXPECT_EQ(AttachmentPresentation::title(attRef("a.pdf")), "a.pdf");
  EXPECT_EQ(AttachmentPresentation::note(attRef("a", "image/png", 10, false), false).text,
            "not downloaded on the original device");
  EXPECT_EQ(AttachmentPresentation::note(attRef("a", "image/png", 10, false), false).tooltip,
            "The source database recorded no file for this attachment. The bytes were never stored on that device.");
  // Unknown is treated like true. Only a recorded false leads to the text about the original
  // device; the other two states say that the bytes are not archived.
  for (std::optional<bool> had : {std::optional<bool>(true), std::optional<bool>()}) {
    const auto n = AttachmentPresentation::note(attRef("a", "image/png", 10, had), false);
    EXPECT_EQ(n.text, "bytes not archived");
    EXPECT_EQ(n.tooltip, "The source recorded a file, but its bytes are not in the vorp.");
  }
  // Once the bytes are present the note is their size in decimal units, so 1,500,000 bytes is 1.5
  // MB. A size of 0 gives an empty note rather than "0 bytes".
  EXPECT_EQ(AttachmentPresentation::note(attRef("a", "x", 1500000), true).text, "1.5 MB");
  EXPECT_EQ(AttachmentPresentation::note(attRef("a", "x", 0), true).text, "");
}

TEST(ReadingViewModelsTest, ObjectPathsOnlyFromWellFormedHashes) {
  Ref r = attRef("a");
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  r.contentHash = md5;
  // The slash in the owner becomes an underscore, so the owner stays one folder. The first two
  // pairs of hash digits, 01 and 23, become the two folder levels above the object.
  EXPECT_EQ(AttachmentPresentation::objectPath("/root", "ann/b", r),
            "/root/ann_b/attachments/objects/01/23/" + md5);
  // A hash must be exactly 32 lowercase hex digits. The list breaks this by length, by case and by
  // character; the last entry has the right length of 32 but ends in a slash, so a length check
  // alone would not reject it.
  for (std::string bad : {std::string(""), std::string("../../../../etc/passwd"), std::string("0123"),
                          std::string("0123456789ABCDEF0123456789ABCDEF"), md5 + "0",
                          std::string("0123456789abcdef0123456789abcde/")}) {
    r.contentHash = bad;
    EXPECT_FALSE(AttachmentPresentation::objectPath("/root", "ann", r)) << bad;
  }
  r.contentHash.reset();
  EXPECT_FALSE(AttachmentPresentation::objectPath("/root", "ann", r));
  // The good hash is put back so that the owner ".." is the sole reason left for the empty result.
  r.contentHash = md5;
  EXPECT_FALSE(AttachmentPresentation::objectPath("/root", "..", r));
}

TEST(ReadingViewModelsTest, SafeCopyNames) {
  // Either kind of slash ends a folder part, control characters vanish, and leading dots go:
  // "../../.bashrc" is cut to ".bashrc" and then to "bashrc". When nothing usable remains, as with
  // ".." or blanks, the name is "Attachment".
  struct Case {
    std::optional<std::string> name;
    QString expected;
  } cases[] = {
      {"IMG_0001.HEIC", "IMG_0001.HEIC"},
      {"~/Library/Messages/Attachments/ab/12/photo.jpg", "photo.jpg"},
      {"../../.bashrc", "bashrc"},
      {"..", "Attachment"},
      {std::nullopt, "Attachment"},
      {"bad\nname\t.txt", "badname.txt"},
      {"C:\\Users\\x\\report.pdf", "report.pdf"},
      {"   ", "Attachment"},
  };
  for (const auto& k : cases) EXPECT_EQ(AttachmentPresentation::safeCopyName(k.name), k.expected);
  // The input has 304 characters. It is cut to 120 from the stem, not the end, so ".pdf" keeps its
  // 4 characters and 116 are left for the rest.
  const QString longName = AttachmentPresentation::safeCopyName(std::string(300, 'x') + ".pdf");
  EXPECT_EQ(longName.size(), 120);
  EXPECT_TRUE(longName.endsWith(".pdf"));
}

}  // namespace
}  // namespace penwold
