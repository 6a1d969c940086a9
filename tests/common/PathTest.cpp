/*
 * Checks path handling on plain strings: joining, taking the parent or last component, finding
 * ".." and testing containment.
 */
#include "common/Path.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(Path, JoinFollowsComponentRules) {
  struct Case {
    const char *base, *component, *expected;
  } cases[] = {
      {"/a", "b", "/a/b"},   {"/a/", "b", "/a/b"}, {"/", "b", "/b"},       {"", "b", "b"},
      {"a", "", "a"},        {"a//", "/b", "a/b"}, {"/a", "/etc", "/a/etc"}, {"/a", "b/c", "/a/b/c"},
  };
  // One slash ends up between the parts, and a leading slash does not make the component absolute:
  // "/a" and "/etc" give "/a/etc".
  for (const Case& c : cases) EXPECT_EQ(Path::join(c.base, c.component), c.expected) << c.base << " + " << c.component;
}

TEST(Path, ParentAndLastComponent) {
  EXPECT_EQ(Path::parent("/a/b"), "/a");
  EXPECT_EQ(Path::parent("/a/b/"), "/a");
  EXPECT_EQ(Path::parent("/a"), "/");
  EXPECT_EQ(Path::parent("/"), "/");
  // A single relative name has an empty parent, while the root is its own parent.
  EXPECT_EQ(Path::parent("a"), "");
  EXPECT_EQ(Path::lastComponent("/a/b/"), "b");
  EXPECT_EQ(Path::lastComponent("/"), "/");
  EXPECT_EQ(Path::lastComponent("x"), "x");
}

TEST(Path, ParentReferencesAndContainment) {
  EXPECT_TRUE(Path::hasParentReference("a/../b"));
  EXPECT_TRUE(Path::hasParentReference(".."));
  EXPECT_TRUE(Path::hasParentReference("/x/.."));
  // Only a component that is exactly two dots counts.
  EXPECT_FALSE(Path::hasParentReference("a/..b/c.."));
  EXPECT_TRUE(Path::isWithin("/root/a/b", "/root"));
  EXPECT_TRUE(Path::isWithin("/root", "/root/"));
  // A bare prefix comparison would accept this; the match must end at a component boundary.
  EXPECT_FALSE(Path::isWithin("/rootx/a", "/root"));
  EXPECT_FALSE(Path::isWithin("/other", "/root"));
  EXPECT_TRUE(Path::isWithin("/anything", "/"));
}

}  // namespace
}  // namespace tessaly
