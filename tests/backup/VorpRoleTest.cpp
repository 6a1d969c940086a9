// VorpRole's JSON form, and the naming of health records with HostView.

#include <gtest/gtest.h>

#include "backup/HostHealthNaming.h"
#include "backup/HostView.h"
#include "backup/VorpRole.h"

namespace tessaly {
namespace {

TEST(VorpRole, CasesAndEquality) {
  EXPECT_EQ(VorpRole::owner("Sam").ownerName(), "Sam");
  EXPECT_TRUE(VorpRole::owner("Sam").canDecrypt());
  EXPECT_FALSE(VorpRole::host().canDecrypt());
  EXPECT_FALSE(VorpRole::host().ownerName().has_value());
  EXPECT_EQ(VorpRole::host(), VorpRole::host());
  EXPECT_NE(VorpRole::owner("Sam"), VorpRole::owner("sam"));
  EXPECT_NE(VorpRole::owner(""), VorpRole::host());
}

TEST(VorpRole, JsonFormRoundTrips) {
  EXPECT_EQ(toJson(VorpRole::owner("Sam")).dump(), R"({"owner":{"_0":"Sam"}})");
  EXPECT_EQ(toJson(VorpRole::host()).dump(), R"({"host":{}})");
  for (const VorpRole& role : {VorpRole::owner("Sam"), VorpRole::owner(""), VorpRole::host()}) {
    EXPECT_EQ(fromJson<VorpRole>(toJson(role)), role);
  }
  EXPECT_EQ(fromJson<VorpRole>(Json::parse(R"({"host":{"x":1},"other":2})")), VorpRole::host());
}

TEST(VorpRole, DecodingNeedsExactlyOneKnownKey) {
  for (const char* text : {R"({"owner":{"_0":"a"},"host":{}})", R"({})", R"({"guest":{}})"}) {
    try {
      fromJson<VorpRole>(Json::parse(text));
      ADD_FAILURE() << text;
    } catch (const JsonDecodeError& e) {
      EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.") << text;
    }
  }
  EXPECT_THROW(fromJson<VorpRole>(Json::parse(R"({"owner":{"_0":5}})")), JsonDecodeError);
  EXPECT_THROW(fromJson<VorpRole>(Json::parse(R"({"owner":{}})")), JsonDecodeError);
}

TEST(HostHealthNaming, KeyFromPrefixAndNormalisedOwner) {
  EXPECT_EQ(HostHealthNaming::healthKey(" Sam:Home/Mac ", ""), "_health/sam_home_mac.json");
  EXPECT_EQ(HostHealthNaming::healthKey("Sam", "tessaly"), "tessaly/_health/sam.json");
  EXPECT_EQ(HostHealthNaming::healthKey("Sam", "tessaly/"), "tessaly/_health/sam.json");
  EXPECT_EQ(HostHealthNaming::healthKey("Sam", "tessaly//"), "tessaly//_health/sam.json");
}

TEST(HostView, HealthKeyUsesItsPrefixAndEqualityIsOrdered) {
  const HostView view{{"alice", "bob"}, "shared/"};
  EXPECT_EQ(view.healthKey("BOB"), "shared/_health/bob.json");
  EXPECT_EQ(view, (HostView{{"alice", "bob"}, "shared/"}));
  EXPECT_NE(view, (HostView{{"bob", "alice"}, "shared/"}));
  EXPECT_NE(view, (HostView{{"alice", "bob"}, "shared"}));
}

}  // namespace
}  // namespace tessaly
