// The vCard address book: permission states of its folder, card parsing, and
// the load into a directory.
#include "store/SystemContacts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FileSystem.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Card = AddressBook::Card;

// Built on the source folder, so the tests find the file from whichever folder they run in. The
// parsing test and the loading test both count on exactly these two cards.
std::string fixture() {
  return FileSystem::readFile(std::string(TESSALY_SOURCE_DIR) + "/tests/data/contacts/two-cards.vcf");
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
  // Compares the card as a whole, so a field not set above must have stayed empty in the parsed
  // one.
  EXPECT_EQ(cards[0], jane);
  Card bakery;
  bakery.nickname = "Rob";
  bakery.organization = "Acme Bakery";
  bakery.phoneNumbers = {"+44-20-7946-0999"};  // tel: URI without its ;ext parameter
  bakery.emailAddresses = {"orders@acme.example"};
  EXPECT_EQ(cards[1], bakery);
}

// Each text is parsed and its cards are reduced to display names. The list is compared whole, so a
// card too many or too few fails as well as a wrong name.
TEST(AddressBook, ParsingRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> displayNames;  // per card, through SystemContacts::displayName
  };
  // Separators split a value before its escapes are undone: in "Acme\; Sons;Sales" the escaped
  // semicolon stays in the name and the bare one ends it, giving "Acme; Sons". N lists the family
  // name first, so "Doe;John" is shown as "John Doe".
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

// Fields are filled from the weaker to the stronger, so each step shows the new one winning over
// those still set. A name of blanks counts as missing, and the blanks around a chosen name are
// cut.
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
  // The upper-case extension is read too.
  test::writeFile(folder + "/a.VCF", "BEGIN:VCARD\nTEL:+1 202 555 0123\nEND:VCARD\n");  // nameless: counted only
  test::writeFile(folder + "/notes.txt", "BEGIN:VCARD\nFN:Ignored\nTEL:+1 303 555 0123\nEND:VCARD\n");

  const SystemContacts::LoadResult result = SystemContacts::load(folder);
  EXPECT_EQ(result.authorization, ContactsAuthorization::authorized);
  EXPECT_FALSE(result.error);
  // Two cards from b.vcf and the nameless one from a.VCF. The card in notes.txt is not counted,
  // since its file has another extension.
  EXPECT_EQ(result.contactsScanned, 3);
  EXPECT_EQ(result.directory.entryCount(), 5);  // Jane: two numbers and an address; the bakery: two
  // Lookups need not repeat the card's spelling: this finds "+1 (415) 555-0100" without its
  // country code, and the next finds "020 7946 0018" in its international form.
  EXPECT_EQ(result.directory.name("4155550100"), "Jane Alexandra Smith");
  EXPECT_EQ(result.directory.name("+44 20 7946 0018"), "Jane Alexandra Smith");
  EXPECT_EQ(result.directory.name("JANE@example.com"), "Jane Alexandra Smith");
  EXPECT_EQ(result.directory.name("+44 20 7946 0999"), "Rob");
  EXPECT_EQ(result.directory.name("orders@acme.example"), "Rob");
  // The nameless card was scanned but has no name to give, so its number stays unknown.
  EXPECT_FALSE(result.directory.name("+1 202 555 0123"));
  EXPECT_FALSE(result.directory.name("+1 303 555 0123"));

  // The background load must give the same result as the direct one; get() waits for it to end.
  EXPECT_EQ(SystemContacts::loadInBackground(folder).get(), result);
}

// The folder itself carries the permission: missing means not asked yet, a readable folder means
// granted, and something unreadable in its place means denied.
TEST(SystemContacts, PermissionStates) {
  test::TempDir dir;
  const std::string folder = dir.file("settings/Contacts");
  EXPECT_EQ(SystemContacts::authorizationStatus(folder), ContactsAuthorization::notDetermined);
  const SystemContacts::LoadResult none = SystemContacts::load(folder);
  EXPECT_EQ(none, (SystemContacts::LoadResult{{}, ContactsAuthorization::notDetermined, std::nullopt, 0}));

  // Asking creates the folder, which is what turns the state to authorized.
  EXPECT_EQ(SystemContacts::requestAccess(folder), ContactsAuthorization::authorized);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits that st_mode also holds; what remains must give access to
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(SystemContacts::authorizationStatus(folder), ContactsAuthorization::authorized);
  EXPECT_EQ(SystemContacts::load(folder).contactsScanned, 0);

  // Root can read any folder, so a plain file where the folder belongs stands
  // in for a folder that cannot be read.
  const std::string blocked = dir.file("other/Contacts");
  test::writeFile(blocked, "not a folder");
  EXPECT_EQ(SystemContacts::authorizationStatus(blocked), ContactsAuthorization::denied);
  EXPECT_EQ(SystemContacts::requestAccess(blocked), ContactsAuthorization::denied);  // not asked again
  // Asking must not replace or empty what already stands at the path.
  EXPECT_EQ(FileSystem::readFile(blocked), "not a folder");
  const SystemContacts::LoadResult denied = SystemContacts::load(blocked);
  EXPECT_EQ(denied.authorization, ContactsAuthorization::denied);
  EXPECT_EQ(denied.contactsScanned, 0);
  // A denial is told by the authorization alone; error stays unset.
  EXPECT_FALSE(denied.error);
}

}  // namespace
}  // namespace tessaly
