// The vCard address book: permission states of its folder, card parsing, and
// the load into a directory.
#include "contacts/SystemContacts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Card = AddressBook::Card;

// Reads from the source tree through the compiled-in TESSALY_SOURCE_DIR, so the result does not
// depend on the folder the test is run from.
std::string fixture(const std::string& name = "two-cards.vcf") {
  return FileSystem::readFile(std::string(TESSALY_SOURCE_DIR) + "/tests/data/contacts/" + name);
}

// The UTF-16 fixture with its code units in the other byte order.
std::string byteSwapped(std::string utf16) {
  // The bound i + 1 < size() leaves a single last byte where it is instead of reading past the
  // end. The mark is swapped with the text: a leading FF FE becomes FE FF.
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) std::swap(utf16[i], utf16[i + 1]);
  return utf16;
}

TEST(AddressBook, ParsesTheTwoCardFixture) {
  const std::vector<Card> cards = AddressBook::parse(fixture());
  ASSERT_EQ(cards.size(), 2u);
  // The expected card is built in full and compared with ==, so a field left unset here must also
  // come back unset from the parser.
  Card jane;
  jane.formattedName = "Jane Alexandra Smith";  // folded line joined
  jane.givenName = "Jane";
  jane.familyName = "Smith";
  jane.phoneNumbers = {"+1 (415) 555-0100", "020 7946 0018"};
  jane.emailAddresses = {"jane@example.com"};
  EXPECT_EQ(cards[0], jane);
  // No formattedName is set: the parser must leave it alone and not fill it from the nickname or
  // organization. Choosing a name among the fields is left to displayName.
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
    // One entry per card, so the comparison checks the number of cards too: a nameless card gives
    // {""}, while a text without cards would give {}.
    std::vector<std::string> displayNames;  // per card, through SystemContacts::displayName
  };
  // In these literals \\n is the two-character vCard escape and \n a real line end, so Smith\\,
  // Jane\\nJr. is one line whose value holds a comma and a line break. Folding drops the line
  // break and the one blank after it: "An", line end, tab, "na" gives "Anna". For ORG, the escaped
  // semicolon stays in the name, while the plain one ends it, so "Sales" is left out.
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
    // Each card passes through both parse and displayName, so a failure here can come from either.
    // The blank FN case needs both: parse has to split N, and displayName has to pass over the
    // blank name and put "John" before "Doe".
    for (const Card& card : AddressBook::parse(c.text)) names.push_back(SystemContacts::displayName(card));
    EXPECT_EQ(names, c.displayNames);
  }
}

TEST(AddressBook, ReadsCarriageReturnLineEndsAndUtf16) {
  // An export from an old Mac ends its lines in CR alone.
  const std::vector<Card> cr = AddressBook::parse(fixture("cr-only.vcf"));
  // ASSERT rather than EXPECT, because the lines below index into the vector and must not run when
  // a card is missing.
  ASSERT_EQ(cr.size(), 2u);
  EXPECT_EQ(cr[0].formattedName, "J\u00fcrgen M\u00fcller");  // folded line joined
  EXPECT_EQ(cr[0].familyName, "M\u00fcller");
  EXPECT_EQ(cr[0].phoneNumbers, std::vector<std::string>{"+49 30 5550100"});
  EXPECT_EQ(cr[1].formattedName, "Ana");
  EXPECT_EQ(cr[1].emailAddresses, std::vector<std::string>{"ana@example.org"});

  // Some address books export UTF-16 with a byte-order mark, in either order.
  const std::string le = fixture("utf16le-bom.vcf");
  // Guards the premise of the loop below: only if the fixture starts with the little-endian mark
  // does its swapped copy start with the big-endian one.
  ASSERT_TRUE(le.starts_with("\xFF\xFE"));
  // One fixture serves both byte orders, and both must give the same text.
  for (const std::string& bytes : {le, byteSwapped(le)}) {
    const std::vector<Card> cards = AddressBook::parse(bytes);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].formattedName, "Jos\u00e9 \u00c1lvarez");
    EXPECT_EQ(cards[0].phoneNumbers, std::vector<std::string>{"+34 91 555 0100"});
    EXPECT_EQ(cards[0].emailAddresses, std::vector<std::string>{"jose@example.es"});
  }
  // Mixed line ends in one text, and a half code unit at the end of UTF-16.
  EXPECT_EQ(AddressBook::parse("BEGIN:VCARD\rFN:A\r\nEND:VCARD\nBEGIN:VCARD\n\rFN:B\rEND:VCARD").size(), 2u);
  // The added byte makes the length odd. The half unit must not cost the card that was complete
  // before it.
  EXPECT_EQ(AddressBook::parse(le + "x").size(), 1u);
}

TEST(SystemContacts, AContactsFileThatGivesNoCardIsReported) {
  test::TempDir dir;
  const std::string folder = dir.file("Contacts");
  test::writeFile(folder + "/a.vcf", fixture("cr-only.vcf"));
  test::writeFile(folder + "/b.vcf", fixture("utf16le-bom.vcf"));
  // A file that is not a vCard at all, and one in an encoding without a mark.
  test::writeFile(folder + "/c.vcf", "Name,Phone\nAna,123\n");
  // A file without a card does not stop the load: the result carries the error and the cards of
  // the other files side by side.
  const SystemContacts::LoadResult one = SystemContacts::load(folder);
  EXPECT_EQ(one.error, "no contact card could be read from " + folder + "/c.vcf");
  // Every other card is still read.
  EXPECT_EQ(one.contactsScanned, 3);
  // The lookups show that the cards of a.vcf and b.vcf reached the directory, not just the count:
  // two from the first and one from the second make the three scanned.
  EXPECT_EQ(one.directory.name("ana@example.org"), "Ana");
  EXPECT_EQ(one.directory.name("jose@example.es"), "Jos\u00e9 \u00c1lvarez");

  // An empty file and a calendar count as giving no card, just as c.vcf does. With c, d and e
  // failing, the message names the first and counts the rest, hence "2 other files".
  test::writeFile(folder + "/d.vcf", "");
  test::writeFile(folder + "/e.vcf", "BEGIN:VCALENDAR\nEND:VCALENDAR\n");
  EXPECT_EQ(SystemContacts::load(folder).error,
            "no contact card could be read from " + folder + "/c.vcf and 2 other files");
}

TEST(SystemContacts, DisplayNamePrecedence) {
  // A name of blanks only counts as absent, so the choice falls to the nickname, which is returned
  // without its outer spaces.
  Card card;
  card.formattedName = "  ";
  card.nickname = " Bobby ";
  card.organization = "Acme";
  EXPECT_EQ(SystemContacts::displayName(card), "Bobby");
  card.nickname = "";
  EXPECT_EQ(SystemContacts::displayName(card), "Acme");
  // The nickname is empty by now, so this step sets the given name against the organization alone.
  card.givenName = "Rob";
  EXPECT_EQ(SystemContacts::displayName(card), "Rob");
  // The formatted name wins over the other fields, and the line break at its end is trimmed like a
  // space.
  card.formattedName = " Robert Baker\n";
  EXPECT_EQ(SystemContacts::displayName(card), "Robert Baker");
}

TEST(SystemContacts, LoadsEveryNumberAndAddressUnderTheCardName) {
  test::TempDir dir;
  const std::string folder = dir.file("Contacts");
  test::writeFile(folder + "/b.vcf", fixture());
  test::writeFile(folder + "/a.VCF", "BEGIN:VCARD\nTEL:+1 202 555 0123\nEND:VCARD\n");  // nameless: counted only
  // This is a valid card in a file with another extension. It must add neither to the count nor to
  // the directory, while a.VCF above shows that the case of the extension does not matter.
  test::writeFile(folder + "/notes.txt", "BEGIN:VCARD\nFN:Ignored\nTEL:+1 303 555 0123\nEND:VCARD\n");

  const SystemContacts::LoadResult result = SystemContacts::load(folder);
  EXPECT_EQ(result.authorization, ContactsAuthorization::authorized);
  EXPECT_FALSE(result.error);
  // Two cards from b.vcf and the nameless one from a.VCF.
  EXPECT_EQ(result.contactsScanned, 3);
  EXPECT_EQ(result.directory.entryCount(), 5);  // Jane: two numbers and an address; the bakery: two
  EXPECT_EQ(result.directory.name("4155550100"), "Jane Alexandra Smith");
  // The card has this number as 020 7946 0018, without a country code. The two spellings share
  // their last seven digits, 9460018, and the bakery's number ends in 9460999, so the tail tells
  // them apart.
  EXPECT_EQ(result.directory.name("+44 20 7946 0018"), "Jane Alexandra Smith");
  EXPECT_EQ(result.directory.name("JANE@example.com"), "Jane Alexandra Smith");
  EXPECT_EQ(result.directory.name("+44 20 7946 0999"), "Rob");
  EXPECT_EQ(result.directory.name("orders@acme.example"), "Rob");
  // The nameless card's number gives no result at all, not an empty name.
  EXPECT_FALSE(result.directory.name("+1 202 555 0123"));
  EXPECT_FALSE(result.directory.name("+1 303 555 0123"));

  // The whole results are compared, error and count included. get() has to finish while dir still
  // exists, because the background load reads that folder.
  EXPECT_EQ(SystemContacts::loadInBackground(folder).get(), result);
}

// Cards as phones (vCard 2.1, quoted-printable, an embedded AGENT card) and
// address books (3.0 in Latin-1, 4.0 with extensions) write them.
TEST(AddressBook, ReadsCardsAsPhonesAndAddressBooksWriteThem) {
  const std::vector<Card> v21 = AddressBook::parse(fixture("phone-exports/v21-phone.vcf"));
  // The outer card keeps index 0 although the card embedded in it ends first, so the order of the
  // result is not the order of the END lines.
  ASSERT_EQ(v21.size(), 3u);
  EXPECT_EQ(v21[0].formattedName, "J\u00fcrgen M\u00fcller");
  EXPECT_EQ(v21[0].familyName, "M\u00fcller");
  // The numbers after the embedded agent's card stay with the outer card.
  EXPECT_EQ(v21[0].phoneNumbers, (std::vector<std::string>{"+49 30 5550177", "+49 30 5550199"}));
  EXPECT_EQ(v21[0].emailAddresses, std::vector<std::string>{"juergen@example.de"});
  EXPECT_EQ(v21[1].formattedName, "Anna Assistent");
  EXPECT_EQ(v21[1].phoneNumbers, std::vector<std::string>{"+49 30 5550188"});
  // A soft line break inside a quoted-printable name.
  EXPECT_EQ(v21[2].formattedName, "Jean Dupont-La\u00efque");
  EXPECT_EQ(v21[2].familyName, "Dupont-La\u00efque");
  EXPECT_EQ(v21[2].givenName, "Jean");

  const std::vector<Card> v30 = AddressBook::parse(fixture("phone-exports/v30-latin1.vcf"));
  ASSERT_EQ(v30.size(), 3u);
  EXPECT_EQ(v30[0].formattedName, "Jos\u00e9 Pe\u00f1a");  // CHARSET=ISO-8859-1
  EXPECT_EQ(v30[0].familyName, "Pe\u00f1a");
  EXPECT_EQ(v30[1].formattedName, "Fran\u00e7oise Lef\u00e8vre");  // quoted-printable Latin-1
  EXPECT_EQ(v30[2].formattedName, "Marie-Claire Boulanger");  // folded after a doubled CR
  EXPECT_EQ(v30[2].phoneNumbers, std::vector<std::string>{"+33 4 91 55 01 00"});

  const std::vector<Card> v40 = AddressBook::parse(fixture("phone-exports/v40-extensions.vcf"));
  ASSERT_EQ(v40.size(), 1u);
  // The numbers keep the punctuation of the card; it is the extension that is cut off.
  EXPECT_EQ(v40[0].phoneNumbers,
            (std::vector<std::string>{"+1 (650) 555-0142", "+1-650-555-0177", "555-0199"}));
}

TEST(AddressBook, DecodingRules) {
  struct Case {
    const char* name;
    std::string text;
    // Compared with the first card's FN as parsed, without displayName, so trimming or a fallback
    // to another field cannot hide a decoding mistake.
    std::string formattedName;
    std::vector<std::string> phoneNumbers;
  };
  const Case cases[] = {
      {"bare QUOTED-PRINTABLE, lower-case hex", "BEGIN:VCARD\nFN;quoted-printable:Z=c3=bc=3D\nEND:VCARD\n",
       "Z\u00fc=", {}},
      {"an = without hex digits stands for itself", "BEGIN:VCARD\nFN;ENCODING=QUOTED-PRINTABLE:a=zz=4\nEND:VCARD\n",
       "a=zz=4", {}},
      {"unknown character set keeps the bytes", "BEGIN:VCARD\nFN;CHARSET=X-NOPE:Ana\nEND:VCARD\n", "Ana", {}},
      {"a character-set name that is a path is not loaded",
       "BEGIN:VCARD\nFN;CHARSET=../../tmp/x:Ana\nEND:VCARD\n", "Ana", {}},
      {"quoted character-set name", "BEGIN:VCARD\nFN;CHARSET=\"windows-1252\":\x80 Euro\nEND:VCARD\n",
       "\u20ac Euro", {}},
      {"extension words", "BEGIN:VCARD\nFN:A\nTEL:+1 650 555 0142 EXTENSION 12\nTEL:+1 650 555 0143x9\nEND:VCARD\n",
       "A", {"+1 650 555 0142", "+1 650 555 0143"}},
      {"letters that are no extension stay", "BEGIN:VCARD\nFN:A\nTEL:x123 call\nTEL:+1 650 555 0144 ext\nEND:VCARD\n",
       "A", {"x123 call", "+1 650 555 0144 ext"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Card> cards = AddressBook::parse(c.text);
    // Every case holds exactly one card. A wrong count ends the whole test here, and the cases
    // after it are not run.
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].formattedName, c.formattedName);
    EXPECT_EQ(cards[0].phoneNumbers, c.phoneNumbers);
  }
}

TEST(SystemContacts, NamesFromPhoneExportsResolveTheirNumbers) {
  const SystemContacts::LoadResult result =
      SystemContacts::load(std::string(TESSALY_SOURCE_DIR) + "/tests/data/contacts/phone-exports");
  EXPECT_FALSE(result.error);
  // Three cards from the 2.1 file, three from the 3.0 file and one from the 4.0 file.
  EXPECT_EQ(result.contactsScanned, 7);
  // The 4.0 card lists a bare 555-0199, which has the same last seven digits, 5550199. The lookup
  // must still give the card that holds the full number.
  EXPECT_EQ(result.directory.name("+4930 5550199"), "J\u00fcrgen M\u00fcller");
  EXPECT_EQ(result.directory.name("+4930 5550188"), "Anna Assistent");
  EXPECT_EQ(result.directory.name("+34915550123"), "Jos\u00e9 Pe\u00f1a");
  EXPECT_EQ(result.directory.name("+33612345678"), "Fran\u00e7oise Lef\u00e8vre");
  EXPECT_EQ(result.directory.name("+16505550142"), "Front Desk");
  // The card writes +1-650-555-0177; a lookup without the country code has to find it too.
  EXPECT_EQ(result.directory.name("(650) 555-0177"), "Front Desk");
}

TEST(SystemContacts, PermissionStates) {
  test::TempDir dir;
  const std::string folder = dir.file("settings/Contacts");
  EXPECT_EQ(SystemContacts::authorizationStatus(folder), ContactsAuthorization::notDetermined);
  const SystemContacts::LoadResult none = SystemContacts::load(folder);
  // A missing folder is a state and not an error: the directory is empty, the count is zero and no
  // message is set.
  EXPECT_EQ(none, (SystemContacts::LoadResult{{}, ContactsAuthorization::notDetermined, std::nullopt, 0}));

  // Access is granted by creating the folder, so the same path that was notDetermined above is
  // authorized afterwards.
  EXPECT_EQ(SystemContacts::requestAccess(folder), ContactsAuthorization::authorized);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask removes the file-type bits from st_mode. What remains must be 0700: the owner alone
  // may list or enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(SystemContacts::authorizationStatus(folder), ContactsAuthorization::authorized);
  EXPECT_EQ(SystemContacts::load(folder).contactsScanned, 0);

  // Root can read any folder, so a plain file where the folder belongs stands
  // in for a folder that cannot be read.
  const std::string blocked = dir.file("other/Contacts");
  test::writeFile(blocked, "not a folder");
  EXPECT_EQ(SystemContacts::authorizationStatus(blocked), ContactsAuthorization::denied);
  EXPECT_EQ(SystemContacts::requestAccess(blocked), ContactsAuthorization::denied);  // not asked again
  // A denied request leaves whatever stands at the path untouched; it must not be replaced by a
  // folder.
  EXPECT_EQ(FileSystem::readFile(blocked), "not a folder");
  const SystemContacts::LoadResult denied = SystemContacts::load(blocked);
  EXPECT_EQ(denied.authorization, ContactsAuthorization::denied);
  EXPECT_EQ(denied.contactsScanned, 0);
  // The refusal is told by authorization alone, so a caller that looks only at error would miss
  // it.
  EXPECT_FALSE(denied.error);
}

// Cards put beside the program's configuration are read by nothing: while
// the Contacts folder is missing, the folder holding them is named, so the
// app can say where cards go. Once the folder exists, or with no card
// elsewhere, nothing is.
TEST(SystemContacts, CardsBesideTheConfigurationAreFoundWhileTheFolderIsMissing) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // under the configuration folder
    bool folderExists;
    // An empty string stands for the configuration folder itself, and nullopt for no folder found.
    std::optional<std::string> found;  // under the configuration folder
  };
  // Only the last extension counts: "notes.vcf.txt" is a text file, and a file named just "vcf"
  // has no extension.
  const std::vector<Case> cases{
      {"a card beside it", {"mum.vcf"}, false, ""},
      {"a card in its Contacts", {"Contacts/mum.vcf"}, false, "Contacts"},
      {"an upper-case extension", {"MUM.VCF"}, false, ""},
      {"no card", {"Penwold.conf", "vcf", "notes.vcf.txt"}, false, std::nullopt},
      {"the folder exists", {"mum.vcf"}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new temporary folder for each case, so that a card or Contacts folder from one case cannot
    // change the next.
    test::TempDir dir;
    const std::string config = dir.file("config/Tessaly");
    const std::string folder = dir.file("data/Tessaly/Contacts");
    for (const std::string& file : c.files) test::writeFile(config + "/" + file, "BEGIN:VCARD\nEND:VCARD\n");
    if (c.folderExists) FileSystem::createFolders(folder);
    const std::optional<std::string> found = SystemContacts::misplacedCardsFolder(folder, config);
    // Turns the relative expectation into the full path returned: "" becomes config, "Contacts"
    // becomes config + "/Contacts", and nullopt stays as it is.
    EXPECT_EQ(found, c.found ? std::optional<std::string>(c.found->empty() ? config : config + "/" + *c.found)
                             : std::nullopt);
  }
  test::TempDir dir;
  // With the configuration folder missing as well, the search finds nothing and does not fail.
  EXPECT_EQ(SystemContacts::misplacedCardsFolder(dir.file("Contacts"), dir.file("missing")), std::nullopt);
}

}  // namespace
}  // namespace tessaly
