// The vCard address book: permission states of its folder, card parsing, and
// the load into a directory.
#include "contacts/SystemContacts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FileSystem.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Card = AddressBook::Card;

std::string fixture(const std::string& name = "two-cards.vcf") {
  return FileSystem::readFile(std::string(TESSALY_SOURCE_DIR) + "/tests/data/contacts/" + name);
}

// The UTF-16 fixture with its code units in the other byte order.
std::string byteSwapped(std::string utf16) {
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) std::swap(utf16[i], utf16[i + 1]);
  return utf16;
}

TEST(AddressBook, ParsesTheTwoCardFixture) {
  const std::vector<Card> cards = AddressBook::parse(fixture());
  ASSERT_EQ(cards.size(), 2u);
  Card jane;
  jane.formattedName = "Jane Alexandra Smith";  // folded line joined
  jane.givenName = "Jane";
  jane.familyName = "Smith";
  jane.phoneNumbers = {"+1 (415) 555-0100", "020 7946 0018"};
  jane.emailAddresses = {"jane@example.com"};
  EXPECT_EQ(cards[0], jane);
  Card bakery;
  bakery.nickname = "Rob";
  bakery.organization = "Acme Bakery";
  bakery.phoneNumbers = {"+44-20-7946-0999"};  // tel: URI without its ;ext parameter
  bakery.emailAddresses = {"orders@acme.example"};
  EXPECT_EQ(cards[1], bakery);
}

TEST(AddressBook, ParsingRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> displayNames;  // per card, through SystemContacts::displayName
  };
  const Case cases[] = {
      {"LF line endings, lower-case names, escapes",
       "begin:vcard\nfn:Smith\\, Jane\\nJr.\nend:vcard\n",
       {"Smith, Jane\nJr."}},
      {"blank FN falls back to N", "BEGIN:VCARD\nFN: \nN:Doe;John;;;\nEND:VCARD\n", {"John Doe"}},
      {"only an organisation", "BEGIN:VCARD\nORG:Acme\\; Sons;Sales\nTEL:123456789\nEND:VCARD\n", {"Acme; Sons"}},
      {"nameless card", "BEGIN:VCARD\nTEL:123456789\nEND:VCARD\n", {""}},
      {"first FN wins, tab folding", "BEGIN:VCARD\nFN:An\n\tna\nFN:Other\nEND:VCARD", {"Anna"}},
      {"lines outside cards ignored, missing END still counts",
       "FN:Stray\nBEGIN:VCARD\nFN:One\nEND:VCARD\ngarbage\nBEGIN:VCARD\nFN:Two\n",
       {"One", "Two"}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "BEGIN:VCARD\r\nFN:Bom\r\nEND:VCARD\r\n",
       {"Bom"}},
      {"quoted colon in a parameter", "BEGIN:VCARD\nFN;X-P=\"a:b\":Quoted\nEND:VCARD\n", {"Quoted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (const Card& card : AddressBook::parse(c.text)) names.push_back(SystemContacts::displayName(card));
    EXPECT_EQ(names, c.displayNames);
  }
}

TEST(AddressBook, ReadsCarriageReturnLineEndsAndUtf16) {
  // An export from an old Mac ends its lines in CR alone.
  const std::vector<Card> cr = AddressBook::parse(fixture("cr-only.vcf"));
  ASSERT_EQ(cr.size(), 2u);
  EXPECT_EQ(cr[0].formattedName, "J\u00fcrgen M\u00fcller");  // folded line joined
  EXPECT_EQ(cr[0].familyName, "M\u00fcller");
  EXPECT_EQ(cr[0].phoneNumbers, std::vector<std::string>{"+49 30 5550100"});
  EXPECT_EQ(cr[1].formattedName, "Ana");
  EXPECT_EQ(cr[1].emailAddresses, std::vector<std::string>{"ana@example.org"});

  // Some address books export UTF-16 with a byte-order mark, in either order.
  const std::string le = fixture("utf16le-bom.vcf");
  ASSERT_TRUE(le.starts_with("\xFF\xFE"));
  for (const std::string& bytes : {le, byteSwapped(le)}) {
    const std::vector<Card> cards = AddressBook::parse(bytes);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].formattedName, "Jos\u00e9 \u00c1lvarez");
    EXPECT_EQ(cards[0].phoneNumbers, std::vector<std::string>{"+34 91 555 0100"});
    EXPECT_EQ(cards[0].emailAddresses, std::vector<std::string>{"jose@example.es"});
  }
  // Mixed line ends in one text, and a half code unit at the end of UTF-16.
  EXPECT_EQ(AddressBook::parse("BEGIN:VCARD\rFN:A\r\nEND:VCARD\nBEGIN:VCARD\n\rFN:B\rEND:VCARD").size(), 2u);
  EXPECT_EQ(AddressBook::parse(le + "x").size(), 1u);
}

TEST(SystemContacts, AContactsFileThatGivesNoCardIsReported) {
  test::TempDir dir;
  const std::string folder = dir.file("Contacts");
  test::writeFile(folder + "/a.vcf", fixture("cr-only.vcf"));
  test::writeFile(folder + "/b.vcf", fixture("utf16le-bom.vcf"));
  // A file that is not a vCard at all, and one in an encoding without a mark.
  test::writeFile(folder + "/c.vcf", "Name,Phone\nAna,123\n");
  const SystemContacts::LoadResult one = SystemContacts::load(folder);
  EXPECT_EQ(one.error, "no contact card could be read from " + folder + "/c.vcf");
  // Every other card is still read.
  EXPECT_EQ(one.contactsScanned, 3);
  EXPECT_EQ(one.directory.name("ana@example.org"), "Ana");
  EXPECT_EQ(one.directory.name("jose@example.es"), "Jos\u00e9 \u00c1lvarez");

  test::writeFile(folder + "/d.vcf", "");
  test::writeFile(folder + "/e.vcf", "BEGIN:VCALENDAR\nEND:VCALENDAR\n");
  EXPECT_EQ(SystemContacts::load(folder).error,
            "no contact card could be read from " + folder + "/c.vcf and 2 other files");
}

TEST(SystemContacts, DisplayNamePrecedence) {
  Card card;
  card.formattedName = "  ";
  card.nickname = " Bobby ";
  card.organization = "Acme";
  EXPECT_EQ(SystemContacts::displayName(card), "Bobby");
  card.nickname = "";
  EXPECT_EQ(SystemContacts::displayName(card), "Acme");
  card.givenName = "Rob";
  EXPECT_EQ(SystemContacts::displayName(card), "Rob");
  card.formattedName = " Robert Baker\n";
  EXPECT_EQ(SystemContacts::displayName(card), "Robert Baker");
}

TEST(SystemContacts, LoadsEveryNumberAndAddressUnderTheCardName) {
  test::TempDir dir;
  const std::string folder = dir.file("Contacts");
  test::writeFile(folder + "/b.vcf", fixture());
  test::writeFile(folder + "/a.VCF", "BEGIN:VCARD\nTEL:+1 202 555 0123\nEND:VCARD\n");  // nameless: counted only
  test::writeFile(folder + "/notes.txt", "BEGIN:VCARD\nFN:Ignored\nTEL:+1 303 555 0123\nEND:VCARD\n");

  const SystemContacts::LoadResult result = SystemContacts::load(folder);
  EXPECT_EQ(result.authorization, ContactsAuthorization::authorized);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.contactsScanned, 3);
  EXPECT_EQ(result.directory.entryCount(), 5);  // Jane: two numbers and an address; the bakery: two
  EXPECT_EQ(result.directory.name("4155550100"), "Jane Alexandra Smith");
  EXPECT_EQ(result.directory.name("+44 20 7946 0018"), "Jane Alexandra Smith");
  EXPECT_EQ(result.directory.name("JANE@example.com"), "Jane Alexandra Smith");
  EXPECT_EQ(result.directory.name("+44 20 7946 0999"), "Rob");
  EXPECT_EQ(result.directory.name("orders@acme.example"), "Rob");
  EXPECT_FALSE(result.directory.name("+1 202 555 0123"));
  EXPECT_FALSE(result.directory.name("+1 303 555 0123"));

  EXPECT_EQ(SystemContacts::loadInBackground(folder).get(), result);
}

TEST(SystemContacts, PermissionStates) {
  test::TempDir dir;
  const std::string folder = dir.file("settings/Contacts");
  EXPECT_EQ(SystemContacts::authorizationStatus(folder), ContactsAuthorization::notDetermined);
  const SystemContacts::LoadResult none = SystemContacts::load(folder);
  EXPECT_EQ(none, (SystemContacts::LoadResult{{}, ContactsAuthorization::notDetermined, std::nullopt, 0}));

  EXPECT_EQ(SystemContacts::requestAccess(folder), ContactsAuthorization::authorized);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(SystemContacts::authorizationStatus(folder), ContactsAuthorization::authorized);
  EXPECT_EQ(SystemContacts::load(folder).contactsScanned, 0);

  // Root can read any folder, so a plain file where the folder belongs stands
  // in for a folder that cannot be read.
  const std::string blocked = dir.file("other/Contacts");
  test::writeFile(blocked, "not a folder");
  EXPECT_EQ(SystemContacts::authorizationStatus(blocked), ContactsAuthorization::denied);
  EXPECT_EQ(SystemContacts::requestAccess(blocked), ContactsAuthorization::denied);  // not asked again
  EXPECT_EQ(FileSystem::readFile(blocked), "not a folder");
  const SystemContacts::LoadResult denied = SystemContacts::load(blocked);
  EXPECT_EQ(denied.authorization, ContactsAuthorization::denied);
  EXPECT_EQ(denied.contactsScanned, 0);
  EXPECT_FALSE(denied.error);
}

}  // namespace
}  // namespace tessaly
