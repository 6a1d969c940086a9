// The user's names, the address-book directory, the layered resolver with its
// cache, and the plain-map resolver.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/FileSystem.h"
#include "contacts/ContactDirectory.h"
#include "contacts/ContactOverrides.h"
#include "contacts/LayeredContactResolver.h"
#include "contacts/MapContactResolver.h"
#include "records/VorpError.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

TEST(ContactOverrides, SetChangesRemovesAcrossWrittenForms) {
  ContactOverrides o;
  o.set("4155550100", "  Mom \n");
  ASSERT_EQ(o.entries.size(), 1u);
  const ContactOverrides::Entry first = o.entries[0];
  EXPECT_EQ(first.name, "Mom");
  EXPECT_EQ(first.id(), "4155550100");

  o.set("+1 415 555 0100", "Mother");  // the same number: renamed in place
  ASSERT_EQ(o.entries.size(), 1u);
  EXPECT_EQ(o.entries[0].handle, first.handle);
  EXPECT_EQ(o.entries[0].addedAt, first.addedAt);
  EXPECT_EQ(o.entries[0].name, "Mother");

  o.set("dad@example.com", "Dad");
  EXPECT_EQ(o.name("(415) 555-0100"), "Mother");
  EXPECT_EQ(o.name("DAD@example.com"), "Dad");
  EXPECT_FALSE(o.name("555 0199"));

  o.set("001 415 555 0100", " \t ");  // a blank name removes every written form
  ASSERT_EQ(o.entries.size(), 1u);
  EXPECT_EQ(o.entries[0].handle, "dad@example.com");
  o.remove(" Dad@Example.com");
  EXPECT_TRUE(o.entries.empty());
}

TEST(ContactOverrides, ANameChangesOnlyTheSameNumber) {
  ContactOverrides o;
  o.set("+44 20 7946 0018", "Alice (London)");
  o.set("+1 415 555 0100", "Mom");
  // Another country's number with the same last digits is another person.
  o.set("+1 207 946 0018", "Bob (Maine)");
  // A local number that shares Mom's last seven digits gets its own entry.
  o.set("555 0100", "Dentist");
  ASSERT_EQ(o.entries.size(), 4u);
  EXPECT_EQ(o.name("+44 20 7946 0018"), "Alice (London)");
  EXPECT_EQ(o.name("0044 20 7946 0018"), "Alice (London)");
  EXPECT_EQ(o.name("+1 207 946 0018"), "Bob (Maine)");
  EXPECT_EQ(o.name("+1 415 555 0100"), "Mom");
  EXPECT_EQ(o.name("555 0100"), "Dentist");  // its own entry wins over the tail
  EXPECT_EQ(o.name("(415) 555-0100"), "Mom");

  // Clearing the local number's name leaves Mom's entry alone.
  o.set("555 0100", " ");
  o.remove("555-0100");
  ASSERT_EQ(o.entries.size(), 3u);
  EXPECT_EQ(o.name("555 0100"), "Mom");  // found by the tail again
}

// "Remove my name" on a conversation whose name comes from another entry
// (a shorter form of the number) removes that name: the one shown there.
TEST(ContactOverrides, RemovingTheNameOfANumberRemovesTheNameItShows) {
  ContactOverrides o;
  o.set("555 0100", "Dentist");
  o.set("+44 20 7946 0018", "Alice (London)");
  ASSERT_EQ(o.name("+1 212 555 0100"), "Dentist");
  o.removeNameOf("+1 212 555 0100");
  EXPECT_EQ(o.name("+1 212 555 0100"), std::nullopt);
  EXPECT_EQ(o.name("+44 20 7946 0018"), "Alice (London)");
  ASSERT_EQ(o.entries.size(), 1u);

  // An entry for the very number goes, and one that only shares its tail stays.
  o.set("555 0100", "Dentist");
  o.set("+1 212 555 0100", "Mom");
  o.removeNameOf("+1 (212) 555-0100");
  EXPECT_EQ(o.name("555 0100"), "Dentist");
  EXPECT_EQ(o.entries.size(), 2u);
  o.removeNameOf("+1 999 000 1111");  // no name: nothing changes
  EXPECT_EQ(o.entries.size(), 2u);
}

TEST(ContactDirectory, ANumberIsNotNamedAfterAnotherCountrysNumber) {
  ContactDirectory d;
  d.insert("+44 20 7946 0018", "Alice (London)");
  EXPECT_FALSE(d.name("+1 207 946 0018"));
  EXPECT_EQ(d.name("020 7946 0018"), "Alice (London)");
}

TEST(ContactOverrides, FileForm) {
  test::TempDir dir;
  const std::string path = dir.file("cfg/contacts-overrides.json");
  EXPECT_EQ(ContactOverrides::load(path), ContactOverrides{});  // missing: no entries, no error

  ContactOverrides o{{{"+1 415/555", "Mom", TimePoint::fromSeconds(1714566896.9)}}};
  o.save(path, /*blocked=*/false);
  EXPECT_EQ(FileSystem::readFile(path),
            "{\n"
            "  \"entries\" : [\n"
            "    {\n"
            "      \"addedAt\" : \"2024-05-01T12:34:56Z\",\n"
            "      \"handle\" : \"+1 415\\/555\",\n"
            "      \"name\" : \"Mom\"\n"
            "    }\n"
            "  ]\n"
            "}");
  o.entries[0].addedAt = TimePoint::fromSeconds(1714566896);
  EXPECT_EQ(ContactOverrides::load(path), o);

  test::writeFile(path,
                  "{\"entries\":[{\"handle\":\"a\",\"name\":\"b\",\"addedAt\":\"2024-05-01T12:34:56Z\",\"x\":1}]}");
  EXPECT_EQ(ContactOverrides::load(path).entries.size(), 1u);  // unknown keys are ignored

  for (const char* bad : {"{}", "", "{\"entries\":[{\"handle\":\"a\",\"name\":\"b\"}]}"}) {
    test::writeFile(path, bad);
    try {
      ContactOverrides::load(path);
      ADD_FAILURE() << "decoded: " << bad;
    } catch (const JsonDecodeError& e) {
      // The sentence says which file it came from.
      EXPECT_EQ(std::string(e.what()).rfind(path + " could not be read: ", 0), 0u) << e.what();
    }
    // After a failed load the app passes blocked: the user's file stays.
    EXPECT_THROW(o.save(path, /*blocked=*/true), VorpError);
    EXPECT_EQ(FileSystem::readFile(path), bad);
  }
}

TEST(ContactDirectory, ExactMatchBeatsAnEarlierTailMatch) {
  ContactDirectory d;
  d.insert("+44 20 555 0100", "Tail only");  // same last seven digits as the US number
  d.insert("(415) 555-0100", "  Exact  ");
  EXPECT_EQ(d.entryCount(), 2);
  EXPECT_EQ(d.name("+1 415 555 0100"), "Exact");
  EXPECT_EQ(d.name("555 0100"), "Tail only");  // no exact pair: the first tail match
  EXPECT_FALSE(d.name("555 0199"));
  EXPECT_FALSE(d.name("nobody@example.com"));

  d.insert("jane@example.com", " \n");  // blank name
  d.insert(" \t", "Nobody");            // blank handle
  EXPECT_EQ(d.entryCount(), 2);
  EXPECT_FALSE(d.name(" \t"));

  const ContactDirectory fromPairs({{"a@x", "A"}, {"a@x", "A again"}, {"b@x", ""}});
  EXPECT_EQ(fromPairs.entryCount(), 2);
  EXPECT_EQ(fromPairs.name("A@X"), "A");
}

ContactOverrides overridesNaming(const std::string& handle, const std::string& name) {
  ContactOverrides o;
  o.set(handle, name);
  return o;
}

TEST(LayeredContactResolver, Precedence) {
  ContactDirectory book({{"+1 415 555 0100", "Jane (Contacts)"}, {"bob@example.com", "Bob"}});
  LayeredContactResolver resolver(overridesNaming("4155550100", "Mom"), book, ContactsAuthorization::authorized);

  struct Case {
    std::string handle;
    std::optional<std::string> chat;
    ResolvedName expected;
  };
  const Case cases[] = {
      {"(415) 555-0100", "Family", {"Mom", NameSource::override, "(415) 555-0100"}},
      {"BOB@example.com", "Family", {"Bob", NameSource::contacts, "BOB@example.com"}},
      {"+1 202 555 0123", "  Book Club \n", {"Book Club", NameSource::chatDisplayName, "+1 202 555 0123"}},
      {"+1 202 555 0123", " \n ", {"+1 202 555 0123", NameSource::unresolved, "+1 202 555 0123"}},
      {"+1 202 555 0123", std::nullopt, {"+1 202 555 0123", NameSource::unresolved, "+1 202 555 0123"}},
  };
  for (const Case& c : cases) {
    const ResolvedName r = resolver.resolve(c.handle, c.chat);
    EXPECT_EQ(r, c.expected) << c.handle;
    EXPECT_EQ(r.isResolved(), c.expected.source != NameSource::unresolved);
    EXPECT_EQ(resolver.resolve(c.handle, c.chat), r);  // the cached answer is the same
  }
  // The plain interface asks without a chat name.
  const ContactResolver& plain = resolver;
  EXPECT_EQ(plain.displayName("bob@example.com"), "Bob");
  EXPECT_FALSE(plain.displayName("+1 202 555 0123"));
  EXPECT_EQ(resolver.overrideCount(), 1);
  EXPECT_EQ(resolver.directoryCount(), 2);
  EXPECT_EQ(resolver.authorization(), ContactsAuthorization::authorized);
}

TEST(LayeredContactResolver, ReplacingASourceEmptiesTheCache) {
  LayeredContactResolver resolver({}, {}, ContactsAuthorization::notRequested);
  const std::string handle = "+1 415 555 0100";
  EXPECT_EQ(resolver.resolve(handle, "Family").source, NameSource::chatDisplayName);
  EXPECT_EQ(resolver.resolve(handle, "Work").display, "Work");  // one cache entry per chat name
  EXPECT_EQ(resolver.resolve(handle, std::nullopt).source, NameSource::unresolved);

  resolver.replaceDirectory(ContactDirectory(std::vector<ContactDirectory::Pair>{{"4155550100", "Jane"}}),
                            ContactsAuthorization::authorized);
  EXPECT_EQ(resolver.authorization(), ContactsAuthorization::authorized);
  for (const std::optional<std::string>& chat :
       {std::optional<std::string>("Family"), std::optional<std::string>("Work"), std::optional<std::string>()})
    EXPECT_EQ(resolver.resolve(handle, chat), (ResolvedName{"Jane", NameSource::contacts, handle}));

  resolver.replaceOverrides(overridesNaming(handle, "Mom"));
  EXPECT_EQ(resolver.resolve(handle, "Family").display, "Mom");
  EXPECT_EQ(resolver.resolve(handle, "Work").display, "Mom");

  resolver.replaceOverrides({});
  EXPECT_EQ(resolver.resolve(handle, "Family").display, "Jane");
  resolver.replaceDirectory({}, ContactsAuthorization::denied);
  EXPECT_EQ(resolver.resolve(handle, "Family").display, "Family");
  EXPECT_EQ(resolver.directoryCount(), 0);
}

// Lookups racing with replacements: once the last replacement has returned,
// no answer from an earlier name may remain in the cache. Each round ends
// with a replacement made while lookups are in flight.
TEST(LayeredContactResolver, NoStaleAnswerSurvivesAReplacement) {
  const std::string handle = "+1 415 555 0100";
  for (int round = 0; round < 40; ++round) {
    LayeredContactResolver resolver(overridesNaming(handle, "name 0"), {}, ContactsAuthorization::authorized);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
      readers.emplace_back([&] {
        while (!stop) resolver.resolve(handle, std::nullopt);
      });
    for (int i = 1; i <= 20; ++i) resolver.replaceOverrides(overridesNaming(handle, "name " + std::to_string(i)));
    stop = true;
    for (std::thread& t : readers) t.join();
    ASSERT_EQ(resolver.resolve(handle, std::nullopt).display, "name 20") << "round " << round;
  }
}

TEST(MapContactResolver, NormalisedKeysThenTails) {
  const MapContactResolver resolver({{"+1 (415) 555-0100", "Jane"}, {"Bob@Example.com", "Bob"}});
  EXPECT_EQ(resolver.map().count("4155550100"), 1u);
  EXPECT_EQ(resolver.displayName("14155550100"), "Jane");
  EXPECT_EQ(resolver.displayName("555 0100"), "Jane");  // seven-digit tail
  EXPECT_EQ(resolver.displayName(" bob@example.COM"), "Bob");
  EXPECT_FALSE(resolver.displayName("55 0100"));
  EXPECT_EQ(MapContactResolver::normalize(" A@B "), "a@b");
}

TEST(MapContactResolver, LoadNeverFails) {
  test::TempDir dir;
  const std::string path = dir.file("names.json");
  EXPECT_TRUE(MapContactResolver::load(path).map().empty());  // missing
  for (const char* bad : {"", "[]", "{\"a@x\": 1}", "{\"a@x\": \"A\"", "\"text\""}) {
    test::writeFile(path, bad);
    EXPECT_TRUE(MapContactResolver::load(path).map().empty()) << bad;
  }
  test::writeFile(path, "{\"+1 415 555 0100\": \"Jane\", \"a@x\": \"A\"}");
  const MapContactResolver loaded = MapContactResolver::load(path);
  EXPECT_EQ(loaded.displayName("(415) 555-0100"), "Jane");
  EXPECT_EQ(loaded.displayName("A@X"), "A");
}

}  // namespace
}  // namespace tessaly
