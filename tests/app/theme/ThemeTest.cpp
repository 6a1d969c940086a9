#include "app/theme/Theme.h"

#include <QApplication>
#include <QFontInfo>

#include <gtest/gtest.h>

namespace penwold {
namespace {

TEST(ThemeTest, TintNamesTheScreensUse) {
  struct Case {
    const char* name;
    Theme::Tint tint;
  };
  for (const Case& c :
       {Case{"green", Theme::Tint::green}, Case{"orange", Theme::Tint::orange}, Case{"red", Theme::Tint::red},
        Case{"yellow", Theme::Tint::yellow}, Case{"blue", Theme::Tint::blue}, Case{"secondary", Theme::Tint::secondary},
        Case{"tertiary", Theme::Tint::tertiary}, Case{"quaternary", Theme::Tint::quaternary},
        Case{"accent", Theme::Tint::accent}, Case{"primary", Theme::Tint::primary}, Case{"grey", Theme::Tint::gray}}) {
    ASSERT_TRUE(Theme::tintNamed(QString::fromLatin1(c.name)).has_value()) << c.name;
    EXPECT_EQ(*Theme::tintNamed(QString::fromLatin1(c.name)), c.tint) << c.name;
  }
  EXPECT_FALSE(Theme::tintNamed(QStringLiteral("Green")).has_value());
  EXPECT_EQ(Theme::color(QStringLiteral("nonsense")), Theme::color(Theme::Tint::primary));
}

TEST(ThemeTest, ColoursCarryMeaningAndHierarchyFades) {
  EXPECT_NE(Theme::color(Theme::Tint::green), Theme::color(Theme::Tint::orange));
  EXPECT_NE(Theme::color(Theme::Tint::orange), Theme::color(Theme::Tint::red));
  EXPECT_GT(Theme::color(Theme::Tint::secondary).alpha(), Theme::color(Theme::Tint::tertiary).alpha());
  EXPECT_GT(Theme::color(Theme::Tint::tertiary).alpha(), Theme::color(Theme::Tint::quaternary).alpha());
  EXPECT_EQ(Theme::color(Theme::Tint::orange, 0.12).alpha(), 31);
}

TEST(ThemeTest, TypeScaleInDejaVuSans) {
  EXPECT_EQ(QFontInfo(Theme::font(Theme::TextStyle::body)).family(), QStringLiteral("DejaVu Sans"));
  EXPECT_GT(Theme::font(Theme::TextStyle::title2).pixelSize(), Theme::font(Theme::TextStyle::body).pixelSize());
  EXPECT_GT(Theme::font(Theme::TextStyle::body).pixelSize(), Theme::font(Theme::TextStyle::callout).pixelSize());
  EXPECT_GT(Theme::font(Theme::TextStyle::callout).pixelSize(), Theme::font(Theme::TextStyle::caption).pixelSize());
  EXPECT_EQ(Theme::font(Theme::TextStyle::headline).weight(), QFont::Bold);
  EXPECT_EQ(Theme::font(Theme::TextStyle::title2, QFont::Bold).weight(), QFont::Bold);
  EXPECT_EQ(Theme::monospacedFont(Theme::TextStyle::caption).family(), QStringLiteral("DejaVu Sans Mono"));

  Theme::apply(*qApp);
  EXPECT_EQ(QApplication::font().family(), QStringLiteral("DejaVu Sans"));
}

}  // namespace
}  // namespace penwold
