#pragma once

// Sources on disk for the tests of the source and archiving commands: Messages
// folders, source lists and a scoped environment variable (the tool finds the
// backup folder through the home folder).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ScheduledRunLog.h"
#include "records/Source.h"
#include "settings/SourceRegistry.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"

namespace tessaly::qxctl::test {

// Sets (or, with no value, unsets) an environment variable for the lifetime
// of the object.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnvironmentVariable() {
    if (previous_)
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A source named field by field, each other field at its default.
using tessaly::test::makeSource;

inline void writeRegistry(const std::string& path, const std::vector<Source>& sources) {
  SourceRegistry registry(path, {});
  for (const Source& s : sources) registry.add(s);
  registry.save();
}

// Source lists as every command reads them, each with what sets it apart
// from the list a save writes: a byte order mark, more blank space before
// the object than a glance at its start sees, a source with every member.
struct ListAsWritten {
  std::string what;
  std::string bytes;
};
inline std::vector<ListAsWritten> sourceListsAsWritten(const std::string& sourcePath) {
  const std::string source =
      "{\"format\":\"macosMessagesFolder\",\"id\":\"mac\",\"label\":\"Mac\","
      "\"lastIngestedAt\":\"2025-03-01T08:30:00Z\",\"lastIngestedRowID\":7,"
      "\"lastIngestedWatermark\":70,\"noteworthy\":\"kept\",\"owner\":\"alice\",\"path\":\"" +
      sourcePath + "\"}";
  return {
      {"a byte order mark", "\xEF\xBB\xBF{\"sources\":[" + source + "]}"},
      {"forty blank lines", std::string(40, '\n') + "{\"sources\":[" + source + "]}"},
      {"a byte order mark and blank space", "\xEF\xBB\xBF \r\n\t" + std::string(64, ' ') + "{\"sources\":[]}"},
      {"a source with every member", "{\"sources\":[" + source + "]}"},
  };
}

// A Messages folder as a Mac keeps it, with small attachment files.
inline fixture::GeneratedMessages makeMessagesFolder(const std::string& folder, int64_t messages, int64_t attachments,
                                                     int64_t conversations = 3, const std::string& guidPrefix = "") {
  fixture::MessagesDatabaseOptions o;
  o.messageCount = messages;
  o.conversationCount = conversations;
  o.attachmentCount = attachments;
  o.guidPrefix = guidPrefix;
  o.attachmentBytes = 256;
  return fixture::generateMessagesFolder(folder, o);
}

// A scheduled run's standard error without the start lines it writes
// before it reads anything: what the run said of itself after them.
inline std::string withoutStartLines(const std::string& text) {
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    if (!ScheduledRunLog::parseStart(line.substr(0, line.find('\n')))) kept += line;
    start = end;
  }
  return kept;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tessaly::qxctl::test
