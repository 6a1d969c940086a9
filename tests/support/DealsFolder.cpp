/*
 * Builds a small message database with two chats whose messages interleave: two from Ann, eight
 * from the shop, then one more from Ann.
 */
#include "support/DealsFolder.h"

#include <cstdint>
#include <filesystem>

#include "support/MessagesFixture.h"

namespace tessaly::test {

void writeDealsFolder(const std::string& folder) {
  std::filesystem::create_directories(folder);
  fixture::MessagesDatabase db(folder + "/chat.db");
  const int64_t ann = db.addHandle("ann@example.com");
  const int64_t shop = db.addHandle(kDealsShop);
  const int64_t annChat = db.addChat("ann@example.com", std::nullopt);
  const int64_t deals = db.addChat("chat200", std::string("Deals Club"));
  db.linkChatHandle(annChat, ann);
  db.linkChatHandle(deals, shop);
  // Shared by the three say() calls below, so guids, texts and dates run on across both chats: the
  // shop's first message is D-3, dated 700000000 + 180, and Ann's last, D-11, is the newest.
  int n = 0;
  auto say = [&](int64_t chat, int64_t handle, int count) {
    for (int i = 0; i < count; ++i) {
      fixture::MessagesDatabase::Message m;
      m.guid = "D-" + std::to_string(++n);
      m.text = "deal text " + std::to_string(n);
      m.date = fixture::rawDate(700000000 + n * 60, fixture::DateUnit::nanoseconds);
      m.handleRowID = handle;
      db.linkChatMessage(chat, db.addMessage(m));
    }
  };
  say(annChat, ann, 2);
  say(deals, shop, 8);
  say(annChat, ann, 1);
  db.close();
}

}  // namespace tessaly::test
