// This machine's id: minted once, kept, and never re-minted over a file that
// cannot be read.
#include "settings/MachineIdentity.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/FileSystem.h"
#include "platform/HostMachineId.h"
#include "records/VorpError.h"
#include "settings/ConfigFile.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

const TimePoint march1 = TimePoint::fromSeconds(1740817800);  // 2025-03-01T08:30:00Z

struct CountingGenerator {
  int calls = 0;
  std::string next = "0A1B2C3D-0000-4000-8000-00000000000A";
  std::function<std::string()> fn() {
    return [this] {
      ++calls;
      return next;
    };
  }
};

TEST(MachineIdentity, MintsOnceIntoAMissingFolderThenKeeps) {
  test::TempDir dir;
  const std::string configDir = dir.file("settings/Tessaly");
  EXPECT_EQ(MachineIdentity::path(configDir), configDir + "/machine.json");
  EXPECT_EQ(MachineIdentity::path(configDir + "/"), configDir + "/machine.json");

  // A host whose id cannot be read marks nothing: the file is as ever.
  CountingGenerator gen;
  EXPECT_EQ(MachineIdentity::resolveOn(std::nullopt, configDir, gen.fn(), march1 + 0.4).machineID, gen.next);
  EXPECT_EQ(gen.calls, 1);
  const std::string path = MachineIdentity::path(configDir);
  const std::string written = FileSystem::readFile(path);
  EXPECT_EQ(
      written,
      "{\n  \"createdAt\" : \"2025-03-01T08:30:00Z\",\n  \"machineID\" : \"0A1B2C3D-0000-4000-8000-00000000000A\"\n}");

  gen.next = "SOMETHING-ELSE";
  EXPECT_EQ(MachineIdentity::resolveOn(std::nullopt, configDir, gen.fn(), march1 + 999).machineID,
            "0A1B2C3D-0000-4000-8000-00000000000A");
  EXPECT_EQ(gen.calls, 1);
  EXPECT_EQ(FileSystem::readFile(path), written);
}

TEST(MachineIdentity, EmptyIdIsReplaced) {
  test::TempDir dir;
  test::writeFile(dir.file("machine.json"), "{\"createdAt\":\"2024-01-01T00:00:00Z\",\"machineID\":\"\"}");
  CountingGenerator gen;
  EXPECT_EQ(MachineIdentity::resolveOn(std::nullopt, dir.path(), gen.fn(), march1).machineID, gen.next);
  EXPECT_EQ(gen.calls, 1);
  EXPECT_EQ(ConfigFile::load<MachineIdentity::Record>(dir.file("machine.json")).value(),
            (MachineIdentity::Record{gen.next, march1, std::nullopt, {}}));
}

TEST(MachineIdentity, UnreadableFileIsNeverReplaced) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", std::string(ConfigFile::emptyFileReason)},
      {"{\"machineID\":\"M-1\"}", std::nullopt},  // createdAt missing: the decoder's words
  };
  for (const auto& [bytes, reason] : cases) {
    SCOPED_TRACE(bytes);
    test::TempDir dir;
    const std::string path = dir.file("machine.json");
    test::writeFile(path, bytes);
    CountingGenerator gen;
    try {
      MachineIdentity::resolve(dir.path(), gen.fn(), march1);
      ADD_FAILURE() << "resolved over an unreadable file";
    } catch (const VorpError& e) {
      const std::string why = reason.value_or(*ConfigFile::load<MachineIdentity::Record>(path).reason());
      EXPECT_EQ(std::string(e.what()),
                "sqlite: This computer's identity file at " + path + " could not be read (" + why +
                    "). Refusing to mint a new one, because that would make this computer appear as a stranger on the "
                    "household dashboard and make the real machine look like it stopped archiving. Repair or move "
                    "that file aside.");
    }
    EXPECT_EQ(gen.calls, 0);
    EXPECT_EQ(FileSystem::readFile(path), bytes);
  }
}

const std::string hostA = "0123456789abcdef0123456789abcdef";
const std::string hostB = "fedcba9876543210fedcba9876543210";

// A copy of the settings folder on another host is not that host's: the
// copy takes an id of its own, once, and keeps it; the first host keeps its
// id; the id the copy replaced, given by a unit copied with it, yields.
TEST(MachineIdentity, ACopyMadeOnAnotherHostTakesAnIdOfItsOwn) {
  test::TempDir dir;
  const std::string first = dir.file("a");
  CountingGenerator gen;
  gen.next = "ID-A";
  EXPECT_EQ(MachineIdentity::resolveOn(hostA, first, gen.fn(), march1).machineID, "ID-A");
  const std::string written = FileSystem::readFile(MachineIdentity::path(first));
  EXPECT_EQ(written.find(hostA), std::string::npos) << "the host's own id is never stored";
  const auto record = ConfigFile::load<MachineIdentity::Record>(MachineIdentity::path(first)).value();
  EXPECT_EQ(record->madeOnHost, MachineIdentity::hostMark(hostA, "ID-A"));

  const std::string copy = dir.file("b");
  FileSystem::createFolders(copy);
  test::writeFile(MachineIdentity::path(copy), written);
  EXPECT_EQ(MachineIdentity::storedOn(hostB, copy), std::nullopt);
  EXPECT_EQ(MachineIdentity::storedOn(hostA, copy), "ID-A");

  gen.next = "ID-B";
  const MachineIdentity::ThisComputer b = MachineIdentity::forRun("ID-A", copy, hostB, gen.fn(), march1 + 86400);
  EXPECT_EQ(b.machineID, "ID-B");
  ASSERT_TRUE(b.notice);
  EXPECT_NE(b.notice->find("was made on another computer (machine id ID-A)"), std::string::npos) << *b.notice;
  EXPECT_NE(b.notice->find("the machine id ID-A given to this run is another computer's"), std::string::npos);
  EXPECT_EQ(MachineIdentity::storedOn(hostB, copy), "ID-B");

  // Later nights: the same id, no minting, no line, however the unit names it.
  gen.next = "ID-C";
  for (const std::optional<std::string>& given : {std::optional<std::string>("ID-A"),
                                                  std::optional<std::string>("ID-B"),
                                                  std::optional<std::string>()}) {
    const MachineIdentity::ThisComputer later = MachineIdentity::forRun(given, copy, hostB, gen.fn(), march1);
    EXPECT_EQ(later.machineID, "ID-B");
    EXPECT_EQ(later.notice.has_value(), given == "ID-A");
  }
  EXPECT_EQ(gen.calls, 2);
  // The first host is untouched and still itself.
  EXPECT_EQ(FileSystem::readFile(MachineIdentity::path(first)), written);
  EXPECT_EQ(MachineIdentity::forRun("ID-A", first, hostA, gen.fn(), march1).machineID, "ID-A");
  // Another id given by hand stands, as ever.
  EXPECT_EQ(MachineIdentity::forRun("lab/mini", copy, hostB, gen.fn(), march1).machineID, "lab/mini");
}

// A file an older build wrote names no host: the host that reads it first
// keeps the id and marks it. No host id: today's behaviour, nothing marked.
TEST(MachineIdentity, AnUnmarkedFileIsMarkedByTheHostThatReadsIt) {
  test::TempDir dir;
  test::writeFile(dir.file("machine.json"), "{\"createdAt\":\"2024-01-01T00:00:00Z\",\"machineID\":\"OLD\"}");
  const std::string before = FileSystem::readFile(dir.file("machine.json"));
  CountingGenerator gen;
  EXPECT_EQ(MachineIdentity::forRun("OLD", dir.path(), std::nullopt, gen.fn(), march1).machineID, "OLD");
  EXPECT_EQ(MachineIdentity::resolveOn(std::nullopt, dir.path(), gen.fn(), march1).machineID, "OLD");
  EXPECT_EQ(FileSystem::readFile(dir.file("machine.json")), before);
  EXPECT_EQ(MachineIdentity::forRun("OLD", dir.path(), hostA, gen.fn(), march1).machineID, "OLD");
  EXPECT_EQ(ConfigFile::load<MachineIdentity::Record>(dir.file("machine.json")).value(),
            (MachineIdentity::Record{"OLD", TimePoint::fromSeconds(1704067200), MachineIdentity::hostMark(hostA, "OLD"),
                                     {}}));
  EXPECT_EQ(MachineIdentity::storedOn(hostB, dir.path()), std::nullopt);
  EXPECT_EQ(gen.calls, 0);
  // A run given an id where no file is mints none.
  test::TempDir empty;
  EXPECT_EQ(MachineIdentity::forRun("X", empty.path(), hostA, gen.fn(), march1).machineID, "X");
  EXPECT_FALSE(FileSystem::exists(MachineIdentity::path(empty.path())));
}

// A run stops where its identity cannot be had: a file that cannot be read
// (given an id or not), or a new id that cannot be written. A list kept in
// no file names no computer and reads no file.
TEST(MachineIdentity, ARunFailsWhereItsIdentityCannotBeReadOrWritten) {
  test::TempDir dir;
  test::writeFile(dir.file("bad/machine.json"), "{not json");
  test::writeFile(dir.file("plain"), "a file where the settings folder would be");
  CountingGenerator gen;
  for (const std::optional<std::string>& host : {std::optional<std::string>(hostA), std::optional<std::string>()}) {
    for (const std::optional<std::string>& given : {std::optional<std::string>("ID-A"), std::optional<std::string>()}) {
      SCOPED_TRACE(given.value_or("(no id given)"));
      try {
        MachineIdentity::forRun(given, dir.file("bad"), host, gen.fn(), march1);
        ADD_FAILURE() << "ran over an unreadable identity file";
      } catch (const VorpError& e) {
        EXPECT_NE(std::string(e.what()).find(dir.file("bad/machine.json") + " could not be read"), std::string::npos)
            << e.what();
      }
      EXPECT_EQ(FileSystem::readFile(dir.file("bad/machine.json")), "{not json");
    }
    EXPECT_ANY_THROW(MachineIdentity::forRun(std::nullopt, dir.file("plain/Tessaly"), host, gen.fn(), march1));
  }
  EXPECT_EQ(MachineIdentity::forRun("ID-A", "", hostA, gen.fn(), march1).machineID, "ID-A");
  EXPECT_EQ(MachineIdentity::forRun(std::nullopt, "", hostA, gen.fn(), march1).machineID, "");
}

// The folder a source list names: where it lies, the working folder for a
// path without a folder part; none only for a list kept in no file.
TEST(MachineIdentity, TheListsFolderIsWhereverTheListWasNamedFrom) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"sources.json", "."},
      {"settings/sources.json", "settings"},
      {"/home/a/.local/share/Tessaly/sources.json", "/home/a/.local/share/Tessaly"},
      {"/sources.json", "/"},
  };
  for (const auto& [list, folder] : cases) EXPECT_EQ(MachineIdentity::folderOfList(list), folder) << list;
  EXPECT_EQ(MachineIdentity::path(MachineIdentity::folderOfList("sources.json")), "./machine.json");
}

// Two computers whose identity files are copies of one made before files
// were marked: each marks its own copy with the one id. The archive keeps
// the mark of the host that wrote each record, and the computer whose mark
// it does not keep takes an id of its own, once, and keeps it.
TEST(MachineIdentity, AnIdTheArchiveKeepsForAnotherHostIsLeft) {
  const std::string unmarked = "{\"createdAt\":\"2024-01-01T00:00:00Z\",\"machineID\":\"SHARED\"}";
  test::TempDir dir;
  test::writeFile(dir.file("a/machine.json"), unmarked);
  test::writeFile(dir.file("b/machine.json"), unmarked);
  // The archive's records: by computer id, the marks they were written with.
  std::map<std::string, std::set<std::string>> archive;
  const MachineIdentity::KeptByAnotherHost kept = [&](const std::string& id, const std::string& mark) {
    for (const std::string& written : archive[id])
      if (written != mark) return true;
    return false;
  };
  CountingGenerator gen;
  const auto night = [&](const std::string& host, const std::string& folder, const std::optional<std::string>& given) {
    MachineIdentity::ThisComputer self = MachineIdentity::forRun(given, dir.file(folder), host, gen.fn(), march1);
    self = MachineIdentity::apart(std::move(self), dir.file(folder), host, gen.fn(), march1, kept);
    EXPECT_EQ(self.hostMark, MachineIdentity::hostMark(host, self.machineID));
    archive[self.machineID].insert(*self.hostMark);
    return self;
  };

  const MachineIdentity::ThisComputer a1 = night(hostA, "a", "SHARED");
  EXPECT_EQ(a1.machineID, "SHARED");
  EXPECT_FALSE(a1.notice);
  gen.next = "ID-B";
  const MachineIdentity::ThisComputer b1 = night(hostB, "b", "SHARED");
  EXPECT_EQ(b1.machineID, "ID-B");
  ASSERT_TRUE(b1.notice);
  EXPECT_NE(b1.notice->find("the archive keeps records of the machine id SHARED that another computer wrote"),
            std::string::npos)
      << *b1.notice;
  EXPECT_NE(b1.notice->find("this computer takes an id of its own, ID-B, and reads its sources whole once"),
            std::string::npos)
      << *b1.notice;
  EXPECT_EQ(b1.notice->find('\n'), std::string::npos);
  const auto b = ConfigFile::load<MachineIdentity::Record>(dir.file("b/machine.json")).value();
  EXPECT_EQ(*b, (MachineIdentity::Record{"ID-B", march1, MachineIdentity::hostMark(hostB, "ID-B"), {"SHARED"}}));

  // Later nights, in turns: each keeps its id, minting nothing, and B's unit,
  // which still names the shared id, yields to B's own.
  gen.next = "ID-C";
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(night(hostA, "a", "SHARED").machineID, "SHARED");
    EXPECT_EQ(night(hostB, "b", "SHARED").machineID, "ID-B");
    EXPECT_EQ(night(hostB, "b", std::nullopt).machineID, "ID-B");
  }
  EXPECT_EQ(gen.calls, 1);
  EXPECT_EQ(MachineIdentity::storedOn(hostA, dir.file("a")), "SHARED");

  // An id given by hand that another host archives under yields to this
  // computer's own, which remembers it.
  archive["lab/mini"].insert(MachineIdentity::hostMark(hostA, "lab/mini"));
  const MachineIdentity::ThisComputer byHand = night(hostB, "b", "lab/mini");
  EXPECT_EQ(byHand.machineID, "ID-B");
  EXPECT_EQ(ConfigFile::load<MachineIdentity::Record>(dir.file("b/machine.json")).value()->replacedIDs,
            (std::vector<std::string>{"SHARED", "lab/mini"}));
  EXPECT_EQ(gen.calls, 1);

  // A host whose id cannot be read tells no host apart: nothing changes.
  MachineIdentity::ThisComputer unknown{"SHARED", std::nullopt, std::nullopt};
  EXPECT_EQ(MachineIdentity::apart(unknown, dir.file("b"), std::nullopt, gen.fn(), march1, kept).machineID, "SHARED");
}

TEST(MachineIdentity, HostIdIsReadFromTheFirstFileThatHoldsOne) {
  test::TempDir dir;
  test::writeFile(dir.file("uninitialized"), "uninitialized\n");
  test::writeFile(dir.file("dbus"), "FEDCBA9876543210FEDCBA9876543210\n");
  EXPECT_EQ(HostMachineId::read({dir.file("missing"), dir.file("uninitialized"), dir.file("dbus")}), hostB);
  EXPECT_EQ(HostMachineId::read({dir.file("missing")}), std::nullopt);
  EXPECT_EQ(HostMachineId::parse(hostA + "\n"), hostA);
  EXPECT_EQ(HostMachineId::parse(std::string(32, '0')), std::nullopt);
  EXPECT_EQ(HostMachineId::parse(hostA.substr(1)), std::nullopt);
}

TEST(MachineIdentity, DisplayName) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "This Mac"},
      {" \n \t\r\n", "This Mac"},
      {"  Kitchen iMac \n", "Kitchen iMac"},
      {"\xe2\x80\x83studio\xc2\x85", "studio"},  // EM SPACE, NEL
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(MachineIdentity::displayName(host), expected);
}

}  // namespace
}  // namespace tessaly
