#include "records/MessageVersion.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// Every kind is stored by its name and read back as itself; a name this
// build does not know (a later build's kind) is none, so that its rows are
// skipped rather than taken for another kind.
TEST(MessageVersion, EachKindRoundTripsByNameAndAnUnknownNameIsNone) {
  for (const MessageVersion::Kind kind :
       {MessageVersion::Kind::content, MessageVersion::Kind::body, MessageVersion::Kind::subject,
        MessageVersion::Kind::text, MessageVersion::Kind::details, MessageVersion::Kind::chats}) {
    SCOPED_TRACE(std::string(MessageVersion::name(kind)));
    EXPECT_EQ(MessageVersion::kindNamed(MessageVersion::name(kind)), kind);
  }
  EXPECT_EQ(MessageVersion::name(MessageVersion::Kind::details), "details");
  EXPECT_EQ(MessageVersion::name(MessageVersion::Kind::chats), "chats");
  for (const char* unknown : {"", "edit", "Details", "details "}) EXPECT_EQ(MessageVersion::kindNamed(unknown), std::nullopt);
}

// Each value is kept with its column's name and length, so that no two
// rows' values run together into one version; an empty value is left out.
TEST(MessageVersion, DetailsKeepEachValueWithItsNameAndLength) {
  EXPECT_EQ(MessageVersion::detailsOf({{"group_title", "Trip"}, {"other_handle", ""}, {"x", "a:1"}}),
            "group_title:4:Tripx:3:a:1");
  EXPECT_EQ(MessageVersion::detailsOf({{"a", ""}, {"b", ""}}), "");
  const std::string one = MessageVersion::detailsOf({{"a", "bc"}, {"b", "d"}});
  const std::string two = MessageVersion::detailsOf({{"a", "b"}, {"b", "cd"}});
  EXPECT_NE(one, two);
  const std::string moved = MessageVersion::detailsOf({{"a", "x"}, {"b", ""}});
  EXPECT_NE(moved, MessageVersion::detailsOf({{"a", ""}, {"b", "x"}}));
  const MessageVersion v = MessageVersion::ofBytes(MessageVersion::Kind::details, one);
  EXPECT_EQ(v.bytes, one);
  EXPECT_EQ(v.digest, MessageVersion::digestOf(MessageVersion::Kind::details, one));
  // The same bytes as another kind are another version.
  EXPECT_NE(v.digest, MessageVersion::digestOf(MessageVersion::Kind::subject, one));
}

}  // namespace
}  // namespace tessaly
