#include "ingest/ScheduleArguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using Args = std::vector<std::string>;

const Args base = {"/opt/tessaly/qxctl", "ingest", "--registry", "/h/sources.json", "--dest", "/h/Vorp"};

Args with(std::initializer_list<std::string> tail) {
  Args out = base;
  out.insert(out.end(), tail);
  return out;
}

TEST(ScheduleArguments, ArgumentListCases) {
  struct Case {
    const char* name;
    std::optional<std::string> filters;
    bool filtersExist;
    std::optional<std::string> machineID;
    bool attachments;
    Args expected;
  };
  const std::vector<Case> cases = {
      {"nothing optional: six elements", std::nullopt, true, std::nullopt, false, base},
      {"attachments only", std::nullopt, true, std::nullopt, true, with({"--attachments"})},
      {"filters file missing adds nothing", "/h/filters.json", false, std::nullopt, true, with({"--attachments"})},
      {"filters file present", "/h/filters.json", true, std::nullopt, false, with({"--filters", "/h/filters.json"})},
      {"empty machine id adds nothing", std::nullopt, true, "", false, base},
      {"spaces and tabs only add nothing", std::nullopt, true, " \t  \t", false, base},
      {"Unicode space separators are blank too", std::nullopt, true, "\u00a0\u2003\u3000", false, base},
      {"a line break alone is not blank", std::nullopt, true, "\n", false, with({"--machine-id", "\n"})},
      {"the id is passed untrimmed", std::nullopt, true, " m-1 ", false, with({"--machine-id", " m-1 "})},
      {"all on: eleven elements", "/h/filters.json", true, "m-1", true,
       with({"--attachments", "--filters", "/h/filters.json", "--machine-id", "m-1"})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int calls = 0;
    std::string asked;
    const auto args = ScheduleArguments::ingest("/opt/tessaly/qxctl", "/h/sources.json", "/h/Vorp", k.filters,
                                                k.machineID, k.attachments, [&](const std::string& path) {
                                                  ++calls;
                                                  asked = path;
                                                  return k.filtersExist;
                                                });
    EXPECT_EQ(args, k.expected);
    // Asked exactly once about the filters path when there is one, never otherwise.
    EXPECT_EQ(calls, k.filters ? 1 : 0);
    if (k.filters) {
      EXPECT_EQ(asked, *k.filters);
    }
  }
}

}  // namespace
}  // namespace tessaly
