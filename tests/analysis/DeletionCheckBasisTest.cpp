#include "analysis/DeletionCheckBasis.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

Source messagesFolder(const std::string& path) {
  Source s;
  s.id = "mac";
  s.owner = "alice";
  s.format = SourceFormat::macosMessagesFolder;
  s.path = path;
  return s;
}

// A folder's basis covers what its links lead to: a Messages folder whose
// database, or whose attachments folder, is a link to another place has
// changed when that place has. A link back to its own folder ends the walk.
TEST(DeletionCheckBasis, AChangeBehindALinkInAFolderIsAChange) {
  struct Case {
    std::string what;
    std::function<void(const std::string& folder, const std::string& elsewhere)> arrange, change;
  };
  const std::vector<Case> cases = {
      {"the database, a link to a file",
       [](const std::string& folder, const std::string& elsewhere) {
         test::writeFile(elsewhere + "/chat.db", "rows");
         fs::create_symlink(elsewhere + "/chat.db", folder + "/chat.db");
       },
       [](const std::string&, const std::string& elsewhere) { test::writeFile(elsewhere + "/chat.db", "other rows"); }},
      {"the attachments, a link to a folder",
       [](const std::string& folder, const std::string& elsewhere) {
         test::writeFile(elsewhere + "/a/photo.jpg", "photo");
         fs::create_directory_symlink(elsewhere + "/a", folder + "/Attachments");
       },
       [](const std::string&, const std::string& elsewhere) { test::writeFile(elsewhere + "/a/new.jpg", "new"); }},
      {"a link back to the folder itself",
       [](const std::string& folder, const std::string&) {
         test::writeFile(folder + "/chat.db", "rows");
         fs::create_directory_symlink(folder, folder + "/loop");
         fs::create_directory_symlink(folder, folder + "/again");
       },
       [](const std::string& folder, const std::string&) { test::writeFile(folder + "/chat.db", "other rows"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp;
    const std::string folder = tmp.file("Messages"), elsewhere = tmp.file("elsewhere");
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    c.arrange(folder, elsewhere);
    const std::vector<Source> sources{messagesFolder(folder)};
    const DeletionCheckBasis then = DeletionCheckBasis::take(sources, tmp.file("archive"));
    EXPECT_EQ(DeletionCheckBasis::change(then, DeletionCheckBasis::take(sources, tmp.file("archive"))), std::nullopt);
    c.change(folder, elsewhere);
    EXPECT_EQ(DeletionCheckBasis::change(then, DeletionCheckBasis::take(sources, tmp.file("archive"))),
              "the folder " + folder);
  }
}

}  // namespace
}  // namespace tessaly
