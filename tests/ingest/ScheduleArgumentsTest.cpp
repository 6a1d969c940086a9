/*
 * Checks the argument list built for a scheduled ingest run, comparing it element by element with
 * a fixed list, so order counts as much as content. Each table row pairs optional settings with
 * the expected arguments, which are the shared base list, extended where needed by a helper that
 * appends to a copy.
 */
#include "ingest/ScheduleArguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using Args = std::vector<std::string>;

// These seven elements open the expected list in every case. The paths here must match those
// passed to ScheduleArguments::ingest below.
const Args base = {"/opt/tessaly/qxctl", "ingest", "--registry", "/h/sources.json", "--dest", "/h/Vorp",
                   "--scheduled"};

Args with(std::initializer_list<std::string> tail) {
  Args out = base;
  out.insert(out.end(), tail);
  return out;
}

TEST(ScheduleArguments, ArgumentListCases) {
  struct Case {
    const char* name;
    std::optional<std::string> filters;
    std::optional<std::string> machineID;
    bool attachments;
    Args expected;
  };
  // Optional parts follow a fixed order: attachments, filters, machine id. With all of them on,
  // the seven base elements gain one flag and two flag-and-value pairs, 7 + 1 + 2 + 2 = 12.
  const std::vector<Case> cases = {
      {"nothing optional: seven elements", std::nullopt, std::nullopt, false, base},
      {"attachments only", std::nullopt, std::nullopt, true, with({"--attachments"})},
      // Whether or not the file exists yet: rules saved after the schedule
      // was installed reach the nightly run.
      {"a filters path is always passed", "/h/filters.json", std::nullopt, false,
       with({"--filters", "/h/filters.json"})},
      {"empty machine id adds nothing", std::nullopt, "", false, base},
      {"spaces and tabs only add nothing", std::nullopt, " \t  \t", false, base},
      {"Unicode space separators are blank too", std::nullopt, "\u00a0\u2003\u3000", false, base},
      {"a line break alone is not blank", std::nullopt, "\n", false, with({"--machine-id", "\n"})},
      {"the id is passed untrimmed", std::nullopt, " m-1 ", false, with({"--machine-id", " m-1 "})},
      {"all on: twelve elements", "/h/filters.json", "m-1", true,
       with({"--attachments", "--filters", "/h/filters.json", "--machine-id", "m-1"})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ScheduleArguments::ingest("/opt/tessaly/qxctl", "/h/sources.json", "/h/Vorp", k.filters, k.machineID,
                                        k.attachments),
              k.expected);
  }
}

}  // namespace
}  // namespace tessaly
