#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace penwold::test {

// An owner's archive for the reading screens, written with the store's own
// writers under `root`: one long conversation (pictures present, missing,
// never downloaded and corrupt; a PDF; texts of only U+FFFC; undated
// messages; messages seen in two sources) and many small ones (phone
// numbers, e-mail addresses and named group chats).
struct ReadingFixture {
  struct Options {
    std::string owner = "ann";
    int64_t longMessages = 10000;
    int64_t smallConversations = 5000;
  };

  // The long conversation's key (a phone number without a contact name).
  static constexpr const char* longKey = "+15550001000";
  // A small conversation whose key is a number in the address book.
  static constexpr const char* contactKey = "+15550002001";
  static constexpr const char* contactName = "Adaline Byron";
  // A named group chat.
  static constexpr const char* groupKey = "Adamant Hikers";

  // Writes <root>/<owner>/vorp.db and its attachment store.
  static void write(const std::string& root, const Options& options);
  static void write(const std::string& root) { write(root, Options{}); }

  // The content hash of the picture every present image refers to.
  static std::string pictureHash(const std::string& root, const std::string& owner = "ann");
};

}  // namespace penwold::test
