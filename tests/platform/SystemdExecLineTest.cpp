/*
 * Checks how a unit's ExecStart is read: one function picks the raw value out of the unit's text,
 * the other splits such a value into words or refuses it.
 */
#include "platform/SystemdExecLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using Words = std::vector<std::string>;

TEST(SystemdExecLine, ReadsTheWordsAsSystemdDoes) {
  struct Case {
    const char* name;
    std::string value;
    // An empty list is a valid reading of an empty value; nullopt means the value was refused.
    std::optional<Words> expected;
  } cases[] = {
      {"empty", "", Words{}},
      {"plain", R"("/a/qxctl" "ingest")", Words{"/a/qxctl", "ingest"}},
      {"escapes", R"("/a b/q" "say \"hi\"" "back\\slash")", Words{"/a b/q", "say \"hi\"", "back\\slash"}},
      {"percent and dollar", R"("/a$b/q" "100%% $$HOME")", Words{"/a$b/q", "100% $HOME"}},
      {"a lone dollar after the program", R"("/a/q" "$HOME")", std::nullopt},
      {"a lone percent", R"("/a/q%h")", std::nullopt},
      {"unquoted", R"(/a/q "x")", std::nullopt},
      {"another escape", R"("/a/q" "\n")", std::nullopt},
      {"open quote", R"("/a/q" "x)", std::nullopt},
      {"words run together", R"("/a/q""x")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SystemdExecLine::words(c.value), c.expected);
  }
  // The first of two ExecStart lines wins, and its quotes are still on, ready for splitting. An
  // indented line is not recognised.
  EXPECT_EQ(SystemdExecLine::execStart("[Service]\nType=oneshot\nExecStart=\"/q\"\nExecStart=\"/other\"\n"), "\"/q\"");
  EXPECT_EQ(SystemdExecLine::execStart("[Service]\n ExecStart=\"/q\"\n"), std::nullopt);
}

}  // namespace
}  // namespace tessaly
