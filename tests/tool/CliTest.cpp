/*
 * Drives the command-line entry point with fake commands and checks exit status, standard output
 * and standard error together. A test fills a registry with handlers that print, warn, throw or
 * ask for options, passes arguments through the harness, and compares the captured text byte for
 * byte. The arguments given to the harness begin at element 1, the subcommand word. Three outcomes
 * are told apart: a refused command line gives the usage and 2, an escaped exception gives an
 * ERROR line and 1, and otherwise the handler's own status comes back.
 */
#include "tool/Cli.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/Json.h"
#include "records/VorpError.h"
#include "tool/QxctlHarness.h"
#include "tool/UsageText.h"

namespace tessaly::qxctl {
namespace {

using test::fakeCommand;
using test::QxctlResult;
using test::runQxctl;

// The newline is added because printed texts end in one, as the fake commands' outputs below also
// show.
const std::string kUsage = std::string(UsageText::text()) + "\n";

// Usage goes to standard output, with standard error empty. Comparing the whole output also
// catches a command that printed something before the refusal.
void expectUsage(const QxctlResult& r, const std::string& context) {
  EXPECT_EQ(r.status, 2) << context;
  EXPECT_EQ(r.out, kUsage) << context;
  EXPECT_EQ(r.err, "") << context;
}

// Every subcommand word registered, each printing its own name.
CommandRegistry everyWordEchoes() {
  CommandRegistry registry;
  for (const SubcommandWord& w : kSubcommandWords) {
    const std::string word(w.word);
    // The word is captured by value: the handler lives on in the returned registry, long after
    // this loop's local string is gone.
    registry.add(fakeCommand(word, [word](Invocation& run) {
      run.print(word);
      return 0;
    }));
  }
  return registry;
}

TEST(Cli, CommandLinesWithoutAKnownWordPrintUsageAndExit2) {
  const CommandRegistry registry = everyWordEchoes();
  // With each real word registered, these fail on matching alone: it is exact, so neither another
  // case nor a trailing space is forgiven, and the program's own name is no command.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"help"}, {"Status"}, {"status "}, {""}, {"--json"}, {"--help"}, {"qxctl"},
  };
  for (const auto& args : cases) expectUsage(runQxctl(args, registry), testing::PrintToString(args));
}

TEST(Cli, EveryWordSelectsItsOwnCommand) {
  const CommandRegistry registry = everyWordEchoes();
  for (const SubcommandWord& w : kSubcommandWords) {
    std::vector<std::string> args{std::string(w.word)};
    // A word that takes a positional argument is refused with the usage when it has none, so one
    // is supplied to reach the handler.
    if (w.takesPositional) args.push_back("p");
    const QxctlResult r = runQxctl(args, registry);
    EXPECT_EQ(r.status, 0) << w.word;
    EXPECT_EQ(r.out, std::string(w.word) + "\n");
    EXPECT_EQ(r.err, "");
  }
  // Only element 1 selects: a program path that happens to be a word does not.
  CapturedConsole console;
  // Calls the entry point directly, since here the test must choose element 0 itself: "status"
  // stands there, "gaps" at element 1, and only "gaps" is printed.
  EXPECT_EQ(Cli::run({"status", "gaps"}, console, registry), 0);
  EXPECT_EQ(console.out(), "gaps\n");
}

TEST(Cli, AWordWithoutARegisteredCommandActsAsUnknown) {
  const CommandRegistry empty;
  // The extra arguments supply a positional, so the missing registration is the only thing left to
  // cause the refusal.
  for (const SubcommandWord& w : kSubcommandWords)
    expectUsage(runQxctl({std::string(w.word), "p", "--dest", "d"}, empty), std::string(w.word));
}

TEST(Cli, TheCommandsExitStatusIsTheProcesssStatus) {
  // Status 2 from a handler is passed on like any other: the output stays "done" and no usage is
  // added to it.
  for (int status : {0, 1, 2}) {
    CommandRegistry registry;
    registry.add(fakeCommand("status", [status](Invocation& run) {
      run.print("done");
      return status;
    }));
    const QxctlResult r = runQxctl({"status"}, registry);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, AMissingRequiredOptionPrintsOnlyTheUsage) {
  CommandRegistry registry;
  bool ran = false;
  registry.add(fakeCommand("ingest", [&ran](Invocation& run) {
    const std::string registryPath = run.requiredOption("--registry");
    const std::string dest = run.requiredOption("--dest");
    // Set only after both options were read, so a refusal at either one leaves it false.
    ran = true;
    run.print(registryPath + " " + dest);
    return 0;
  }));
  const std::vector<std::vector<std::string>> refused = {
      {"ingest"},
      {"ingest", "--dest", "d"},
      {"ingest", "--registry", "r"},
      {"ingest", "--registry", "r", "--dest"},  // the last element has no value
      {"ingest", "--dest", "d", "--registry"},
      {"ingest", "--registry=r", "--dest=d"},
  };
  for (const auto& args : refused) expectUsage(runQxctl(args, registry), testing::PrintToString(args));
  // One flag covers all the refused lines above, since none of them may get past the second
  // option.
  EXPECT_FALSE(ran);

  // An option's value is whatever follows it, even another option's name. "--dest" takes
  // "--registry", while the separate search for "--registry" finds that same element and takes
  // "x", hence "x --registry".
  const QxctlResult r = runQxctl({"ingest", "--dest", "--registry", "x"}, registry);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "x --registry\n");
}

TEST(Cli, UsageCannotBeSwallowedByACommandsOwnErrorHandling) {
  CommandRegistry registry;
  registry.add(fakeCommand("search", [](Invocation& run) {
    // The refusal must not arrive as a std::exception. If it did, this handler would catch it,
    // print "swallowed" and return 0, and the user would never see the usage.
    try {
      run.requiredOption("--owner");
    } catch (const std::exception&) {
      run.print("swallowed");
    }
    return 0;
  }));
  expectUsage(runQxctl({"search"}, registry), "search");
}

TEST(Cli, ThePositionalArgumentIsElement2TakenAsItIs) {
  for (const char* word : {"add-backup", "seal-verify"}) {
    CommandRegistry registry;
    int runs = 0;
    // Counting before the positional is read shows that the missing argument is refused before the
    // handler starts, not by the handler's own request for it.
    registry.add(fakeCommand(word, [&runs](Invocation& run) {
      ++runs;
      run.print(run.positional());
      return 0;
    }));
    expectUsage(runQxctl({word}, registry), word);
    EXPECT_EQ(runs, 0);

    // Element 2 is the positional even when it looks like an option, so "--registry" is printed
    // and not skipped in favour of "r.json".
    const QxctlResult r = runQxctl({word, "--registry", "r.json"}, registry);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "--registry\n");
    EXPECT_EQ(runs, 1);
  }
}

TEST(Cli, AnErrorPrintsItsDescriptionAndExits1KeepingEarlierOutput) {
  struct Case {
    std::function<void()> raise;
    std::string err;
  };
  // The first four throw exceptions that carry a description, which follows "ERROR: " unchanged,
  // non-ASCII characters included. The thrown int has no description to print, so a fixed sentence
  // takes its place.
  const std::vector<Case> cases = {
      {[] { throw VorpError::registryNotFound("/home/a/sources.json: No such file or directory"); },
       "ERROR: registry not found: /home/a/sources.json: No such file or directory\n"},
      {[] { throw VorpError::sqlite("messages prepare: no such table: message"); },
       "ERROR: sqlite: messages prepare: no such table: message\n"},
      {[] { throw JsonDecodeError("sources: expected a list"); }, "ERROR: sources: expected a list\n"},
      {[] { throw std::runtime_error("Caf\u00e9 \u2014 \u201cquoted\u201d"); },
       "ERROR: Caf\u00e9 \u2014 \u201cquoted\u201d\n"},
      {[] { throw 42; }, "ERROR: an unexpected error ended the command\n"},
  };
  for (const Case& c : cases) {
    CommandRegistry registry;
    registry.add(fakeCommand("scan", [&c](Invocation& run) {
      // Printed before the throw, so the test sees that output already written survives the error
      // and stays apart from it on standard output.
      run.print("partial report");
      c.raise();
      return 0;
    }));
    const QxctlResult r = runQxctl({"scan", "--registry", "r"}, registry);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "partial report\n");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Cli, PrintErrorAndWarningsWriteWholeLinesToStandardError) {
  CommandRegistry registry;
  registry.add(fakeCommand("backups", [](Invocation& run) {
    // A warning is written as given, so its "WARNING: " is part of the text, while printError puts
    // "ERROR: " in front by itself.
    run.warn("WARNING: something to know");
    run.printError("backup folder not found");
    return 2;
  }));
  const QxctlResult r = runQxctl({"backups"}, registry);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "WARNING: something to know\nERROR: backup folder not found\n");
}

TEST(Cli, PrintedTextsAreAlwaysUtf8) {
  CommandRegistry registry;
  registry.add(fakeCommand("gaps", [](Invocation& run) {
    // The byte FC is no valid UTF-8 and becomes one U+FFFD, leaving "ller" intact. The C3 below
    // opens a two-byte sequence that the text's end cuts short, and is replaced likewise.
    run.print("path: /b/Sicherung-M\xfcller");
    run.warn("WARNING: caf\xc3");
    run.printError("no backup matching \"M\xfcller\"");
    return 1;
  }));
  const QxctlResult r = runQxctl({"gaps"}, registry);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "path: /b/Sicherung-M\uFFFDller\n");
  EXPECT_EQ(r.err, "WARNING: caf\uFFFD\nERROR: no backup matching \"M\uFFFDller\"\n");
}

TEST(Cli, JsonIsPrintedWithSortedKeysAndEscapedSlashes) {
  struct Case {
    Json value;
    JsonStyle style;
    std::string out;
  };
  // Keys are given out of order on purpose: path, count, ok must come out as count, ok, path.
  // Pretty style indents by two spaces and puts a space on both sides of the colon, compact style
  // uses none, and an empty array stays "[]" in either place it occurs.
  const std::vector<Case> cases = {
      {Json{{"path", "/a/b"}, {"count", 2}, {"ok", true}}, JsonStyle::pretty,
       "{\n  \"count\" : 2,\n  \"ok\" : true,\n  \"path\" : \"\\/a\\/b\"\n}\n"},
      {Json::array({Json{{"b", 1}, {"a", Json::array()}}}), JsonStyle::pretty,
       "[\n  {\n    \"a\" : [],\n    \"b\" : 1\n  }\n]\n"},
      {Json::array(), JsonStyle::pretty, "[]\n"},
      {Json{{"readableMessages", 0}, {"databaseExists", false}}, JsonStyle::compact,
       "{\"databaseExists\":false,\"readableMessages\":0}\n"},
      // Bytes that are not UTF-8 come out as U+FFFD; the rest of the
      // document stays (one odd name must not empty a listing).
      {Json{{"name", std::string("bad \xff byte")}, {"other", "kept"}}, JsonStyle::pretty,
       "{\n  \"name\" : \"bad \uFFFD byte\",\n  \"other\" : \"kept\"\n}\n"},
      {Json::array({std::string("\xc3"), "fine"}), JsonStyle::compact, "[\"\uFFFD\",\"fine\"]\n"},
      {Json{{std::string("key\xfc"), 1}}, JsonStyle::compact, "{\"key\uFFFD\":1}\n"},
  };
  for (const Case& c : cases) {
    CommandRegistry registry;
    registry.add(fakeCommand("gaps", [&c](Invocation& run) {
      run.printJson(c.value, c.style);
      return 0;
    }));
    const QxctlResult r = runQxctl({"gaps"}, registry);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandRegistry, RefusesWordsOutsideTheTableAndDuplicates) {
  CommandRegistry registry;
  // Registering a word that the subcommand table lacks throws at once, so a misspelt command fails
  // when it is added.
  EXPECT_THROW(registry.add(fakeCommand("help", [](Invocation&) { return 0; })), std::logic_error);
  registry.add(fakeCommand("keys", [](Invocation&) { return 0; }));
  EXPECT_THROW(registry.add(fakeCommand("keys", [](Invocation&) { return 0; })), std::logic_error);
  // The refused duplicate leaves the first "keys" registered. Lookup is case-sensitive and gives
  // null for an unknown word.
  EXPECT_NE(registry.find("keys"), nullptr);
  EXPECT_EQ(registry.find("Keys"), nullptr);
}

}  // namespace
}  // namespace tessaly::qxctl
