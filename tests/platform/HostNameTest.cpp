// The machine's shown name: systemd's pretty host name, else the kernel's.
#include "platform/HostName.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace tessaly {
namespace {

// Each pair is the text of a machine-info file and the name read from it. An absent or
// commented-out key gives an empty string, and of two assignments the later one wins.
TEST(HostName, PrettyHostNameFromMachineInfo) {
  const std::pair<std::string, std::string> cases[] = {
      {"PRETTY_HOSTNAME=\"Ada's Laptop\"\nCHASSIS=laptop\n", "Ada's Laptop"},
      {"# comment\nPRETTY_HOSTNAME='Kitchen \"iMac\"'\n", "Kitchen \"iMac\""},
      {"PRETTY_HOSTNAME=Plain\\ Name  \n", "Plain Name"},
      {"PRETTY_HOSTNAME=\"Quote \\\" inside\"", "Quote \" inside"},
      {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second\n", "second"},
      {"CHASSIS=desktop\n", ""},
      {"  ; PRETTY_HOSTNAME=commented\n", ""},
      {"PRETTY_HOSTNAME=\"Caf\xc3\xa9\"\r\n", "Caf\xc3\xa9"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(HostName::prettyHostName(text), expected) << text;
}

TEST(HostName, FallsBackToTheKernelHostName) {
  // The buffer starts zeroed and gethostname is told it is one byte shorter, so the last byte
  // stays NUL even if a long name is cut off without a terminator.
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  test::TempDir dir;
  const std::string info = dir.file("machine-info");
  EXPECT_EQ(HostName::localizedName(info), buf);  // no file
  // Quoted blanks still count as no name, so the kernel's name must be used.
  test::writeFile(info, "PRETTY_HOSTNAME=\"  \"\n");
  EXPECT_EQ(HostName::localizedName(info), buf);  // blank pretty name
  test::writeFile(info, "PRETTY_HOSTNAME=\"Study Desktop\"\n");
  EXPECT_EQ(HostName::localizedName(info), "Study Desktop");
}

}  // namespace
}  // namespace tessaly
