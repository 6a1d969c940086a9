// This machine's id: minted once, kept, and never re-minted over a file that
// cannot be read.
#include "settings/MachineIdentity.h"

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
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

  CountingGenerator gen;
  EXPECT_EQ(MachineIdentity::resolve(configDir, gen.fn(), march1 + 0.4), gen.next);
  EXPECT_EQ(gen.calls, 1);
  const std::string path = MachineIdentity::path(configDir);
  const std::string written = FileSystem::readFile(path);
  EXPECT_EQ(
      written,
      "{\n  \"createdAt\" : \"2025-03-01T08:30:00Z\",\n  \"machineID\" : \"0A1B2C3D-0000-4000-8000-00000000000A\"\n}");

  gen.next = "SOMETHING-ELSE";
  EXPECT_EQ(MachineIdentity::resolve(configDir, gen.fn(), march1 + 999), "0A1B2C3D-0000-4000-8000-00000000000A");
  EXPECT_EQ(gen.calls, 1);
  EXPECT_EQ(FileSystem::readFile(path), written);
}

TEST(MachineIdentity, EmptyIdIsReplaced) {
  test::TempDir dir;
  test::writeFile(dir.file("machine.json"), "{\"createdAt\":\"2024-01-01T00:00:00Z\",\"machineID\":\"\"}");
  CountingGenerator gen;
  EXPECT_EQ(MachineIdentity::resolve(dir.path(), gen.fn(), march1), gen.next);
  EXPECT_EQ(gen.calls, 1);
  EXPECT_EQ(ConfigFile::load<MachineIdentity::Record>(dir.file("machine.json")).value(),
            (MachineIdentity::Record{gen.next, march1}));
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
