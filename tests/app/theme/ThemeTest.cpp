/*
 * Checks the theme's tints, fonts, palette and button styling. The first tests ask Theme directly
 * for colours and fonts; the later ones read the application palette, a label's palette after
 * tinting, and the pixels of drawn buttons. Theme::apply() works on the one shared application
 * object, so its effect outlasts the test that calls it.
 */
#include "app/theme/Theme.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/support/Screenshot.h"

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
    // ASSERT and not EXPECT, since the next line dereferences the optional.
    ASSERT_TRUE(Theme::tintNamed(QString::fromLatin1(c.name)).has_value()) << c.name;
    EXPECT_EQ(*Theme::tintNamed(QString::fromLatin1(c.name)), c.tint) << c.name;
  }
  // Names are matched with their case. tintNamed() answers an unknown name with an empty optional,
  // while color() falls back to primary.
  EXPECT_FALSE(Theme::tintNamed(QStringLiteral("Green")).has_value());
  EXPECT_EQ(Theme::color(QStringLiteral("nonsense")), Theme::color(Theme::Tint::primary));
}

TEST(ThemeTest, ColoursCarryMeaningAndHierarchyFades) {
  EXPECT_NE(Theme::color(Theme::Tint::green), Theme::color(Theme::Tint::orange));
  EXPECT_NE(Theme::color(Theme::Tint::orange), Theme::color(Theme::Tint::red));
  EXPECT_GT(Theme::color(Theme::Tint::secondary).alpha(), Theme::color(Theme::Tint::tertiary).alpha());
  EXPECT_GT(Theme::color(Theme::Tint::tertiary).alpha(), Theme::color(Theme::Tint::quaternary).alpha());
  // 0.12 of 255 is 30.6, so the alpha must be rounded to 31 and not cut to 30.
  EXPECT_EQ(Theme::color(Theme::Tint::orange, 0.12).alpha(), 31);
}

TEST(ThemeTest, TypeScaleInDejaVuSans) {
  // QFontInfo tells which font was really matched, where QFont::family() would repeat the request,
  // so this fails on a machine without DejaVu Sans.
  EXPECT_EQ(QFontInfo(Theme::font(Theme::TextStyle::body)).family(), QStringLiteral("DejaVu Sans"));
  // pixelSize() is -1 for a font sized in points, so these strict steps also need the sizes to be
  // set in pixels.
  EXPECT_GT(Theme::font(Theme::TextStyle::title2).pixelSize(), Theme::font(Theme::TextStyle::body).pixelSize());
  EXPECT_GT(Theme::font(Theme::TextStyle::body).pixelSize(), Theme::font(Theme::TextStyle::callout).pixelSize());
  EXPECT_GT(Theme::font(Theme::TextStyle::callout).pixelSize(), Theme::font(Theme::TextStyle::caption).pixelSize());
  EXPECT_EQ(Theme::font(Theme::TextStyle::headline).weight(), QFont::Bold);
  EXPECT_EQ(Theme::font(Theme::TextStyle::title2, QFont::Bold).weight(), QFont::Bold);
  EXPECT_EQ(Theme::monospacedFont(Theme::TextStyle::caption).family(), QStringLiteral("DejaVu Sans Mono"));

  Theme::apply(*qApp);
  EXPECT_EQ(QApplication::font().family(), QStringLiteral("DejaVu Sans"));
}

TEST(ThemeTest, DisabledTextIsFadedInEveryTextRole) {
  const QPalette p = QApplication::palette();
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    // Active and inactive agree, so text does not change colour when its window loses the focus.
    EXPECT_EQ(p.color(QPalette::Active, role), p.color(QPalette::Inactive, role)) << role;
    EXPECT_NE(p.color(QPalette::Disabled, role), p.color(QPalette::Active, role)) << role;
    EXPECT_LT(p.color(QPalette::Disabled, role).alpha(), p.color(QPalette::Active, role).alpha()) << role;
  }
  // The button test at the end builds on this difference: a disabled prominent button is filled
  // with the disabled Highlight colour.
  EXPECT_NE(p.color(QPalette::Disabled, QPalette::Highlight), p.color(QPalette::Active, QPalette::Highlight));
}

TEST(ThemeTest, ATintReachesTheTextThroughTheStyleInAllThreeGroups) {
  QWidget window;
  auto* label = new QLabel(QStringLiteral("Do not delete"), &window);
  for (const auto tint : {Theme::Tint::red, Theme::Tint::secondary, Theme::Tint::onAccent}) {
    Theme::tint(*label, tint);
    // This has an effect in the first round; the window then stays visible, so the second and
    // third tints must reach the palette of a label already on screen.
    window.show();
    const QPalette p = label->palette();
    EXPECT_EQ(p.color(QPalette::Active, QPalette::WindowText), Theme::color(tint));
    EXPECT_EQ(p.color(QPalette::Inactive, QPalette::WindowText), Theme::color(tint));
    // The disabled group does not take the tint as it is, but what Theme::disabled() makes of it.
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::WindowText), Theme::disabled(Theme::color(tint)));
    EXPECT_EQ(Theme::tintOf(*label), tint);
  }
  // Taken away: the inherited colours again.
  Theme::tint(*label, std::nullopt);
  EXPECT_EQ(label->palette().color(QPalette::Active, QPalette::WindowText),
            QApplication::palette().color(QPalette::Active, QPalette::WindowText));
  EXPECT_FALSE(Theme::tintOf(*label));
}

// The colour in the middle of a button as drawn.
QColor middleOf(QPushButton& button) {
  const QImage image = button.grab().toImage();
  // Half way across, but four pixels above the lower edge: under the text, so that the fill is
  // read and not a letter.
  return image.pixelColor(image.width() / 2, image.height() - 4);
}

TEST(ThemeTest, DefaultProminentAndChosenButtonsAreFilledAndDisabledOnesGrey) {
  QWidget gallery;
  gallery.setObjectName(QStringLiteral("themeButtons"));
  auto* column = new QVBoxLayout(&gallery);
  auto add = [&](const QString& text) {
    auto* b = new QPushButton(text, &gallery);
    column->addWidget(b);
    return b;
  };
  QPushButton* plain = add(QStringLiteral("Cancel"));
  QPushButton* byDefault = add(QStringLiteral("Export\u2026"));
  byDefault->setDefault(true);
  QPushButton* prominent = add(QStringLiteral("Go to Sources"));
  Theme::prominent(*prominent);
  QPushButton* disabledProminent = add(QStringLiteral("Scan now"));
  Theme::prominent(*disabledProminent);
  disabledProminent->setEnabled(false);
  QPushButton* disabledPlain = add(QStringLiteral("Scan All"));
  disabledPlain->setEnabled(false);
  // A picker: the chosen segment is filled; the focused one keeps the plain look.
  auto* row = new QHBoxLayout;
  // A button group is exclusive by default, so at most one segment is checked.
  QButtonGroup group;
  QPushButton* chosen = nullptr;
  QPushButton* focused = nullptr;
  for (const char* name : {"JSON", "CSV", "PDF"}) {
    auto* segment = new QPushButton(QString::fromLatin1(name), &gallery);
    segment->setCheckable(true);
    group.addButton(segment);
    row->addWidget(segment);
    // The first pass takes JSON as chosen, the second CSV as focused; PDF is neither.
    if (!chosen) chosen = segment;
    else if (!focused) focused = segment;
  }
  chosen->setChecked(true);
  column->addLayout(row);
  gallery.resize(320, 300);
  gallery.show();
  focused->setFocus();
  // Lets the pending show, layout and focus events run, so that the buttons are grabbed in their
  // final state.
  QApplication::processEvents();
  test::saveScreenshot(gallery, QStringLiteral("theme-buttons"));

  const QColor accent = Theme::color(Theme::Tint::accent);
  EXPECT_EQ(middleOf(*byDefault), accent);
  EXPECT_EQ(middleOf(*prominent), accent);
  EXPECT_EQ(middleOf(*chosen), accent);
  EXPECT_NE(middleOf(*focused), accent);
  EXPECT_NE(middleOf(*plain), accent);
  EXPECT_EQ(middleOf(*disabledProminent), QApplication::palette().color(QPalette::Disabled, QPalette::Highlight));
  EXPECT_NE(middleOf(*disabledPlain), accent);
}

}  // namespace
}  // namespace penwold
