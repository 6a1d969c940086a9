/*
 * Checks the drawn symbols: each name in a fixed list has a drawing, an unknown one gives nothing,
 * and the tint decides the colour. The colour tests render a symbol into an ARGB image and read
 * its pixels, so they depend on the shape of the drawing and on the size asked for. The last test
 * draws the whole set on one sheet and compares the number of names with the list.
 */
#include "app/theme/Symbols.h"

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/shell/Sections.h"
#include "app/support/Screenshot.h"

namespace penwold {
namespace {

// Every symbol name the screens use.
const QStringList kUsedNames =
    QStringLiteral(
        "archivebox arrow.clockwise arrow.down.circle arrow.down.circle.fill arrow.down.right.circle.fill "
        "arrow.right.circle arrow.triangle.2.circlepath arrow.up bell bell.badge bell.slash "
        "bubble.left.and.bubble.right bubble.left.and.bubble.right.fill cable.connector cable.connector.slash "
        "chart.bar.xaxis checkmark checkmark.circle checkmark.circle.fill checkmark.seal checkmark.seal.fill "
        "checkmark.shield checkmark.shield.fill chevron.down chevron.right circle circle.dashed circle.slash clock "
        "clock.arrow.circlepath clock.badge.exclamationmark clock.badge.questionmark desktopcomputer doc doc.on.doc "
        "doc.on.doc.fill doc.richtext equal.circle exclamationmark.circle.fill exclamationmark.octagon.fill "
        "exclamationmark.shield exclamationmark.shield.fill exclamationmark.triangle exclamationmark.triangle.fill "
        "externaldrive externaldrive.badge.plus externaldrive.badge.questionmark folder gearshape hand.raised "
        "heart.text.square info.circle internaldrive iphone.gen3 iphone.slash key.fill key.horizontal.fill "
        "laptopcomputer largecircle.filled.circle line.3.horizontal.decrease.circle link link.badge.plus "
        "list.bullet.indent lock lock.icloud lock.shield lock.slash.fill magnifyingglass minus.circle moon.zzz "
        "nosign paperclip person.2 person.2.badge.gearshape person.fill person.text.rectangle photo "
        "play.rectangle.fill plus plus.circle.fill plus.rectangle.on.folder questionmark.circle "
        "questionmark.circle.fill seal shield.lefthalf.filled square.and.arrow.down square.and.arrow.up tray "
        "tray.and.arrow.down waveform xmark.circle xmark.circle.fill xmark.octagon.fill xmark.seal.fill "
        "xmark.shield.fill")
        .split(' ');

// A name must pass three ways, since exists(), names() and icon() could disagree. The list holds
// no name twice, so together with the equal counts checked in ContactSheet this means that names()
// has nothing beyond the list: a new drawing must be added here too.
TEST(SymbolsTest, EveryNameTheScreensUseHasADrawing) {
  const QStringList names = Symbols::names();
  for (const QString& name : kUsedNames) {
    EXPECT_TRUE(Symbols::exists(name)) << name.toStdString();
    EXPECT_TRUE(names.contains(name)) << name.toStdString();
    EXPECT_FALSE(Symbols::icon(name).isNull()) << name.toStdString();
  }
}

// An unknown name is answered with a null icon or pixmap, which the caller can test for with
// isNull().
TEST(SymbolsTest, AnUnknownNameGivesNoSymbol) {
  EXPECT_FALSE(Symbols::exists(QStringLiteral("no.such.symbol")));
  EXPECT_FALSE(Symbols::exists(QString()));
  EXPECT_TRUE(Symbols::icon(QStringLiteral("no.such.symbol")).isNull());
  EXPECT_TRUE(Symbols::pixmap(QStringLiteral("no.such.symbol"), Theme::Tint::red).isNull());
}

// The drawing is painted in the tint: the most opaque pixel of a filled
// symbol has the tint's colour.
TEST(SymbolsTest, SymbolsArePaintedInTheirTint) {
  for (const Theme::Tint tint : {Theme::Tint::orange, Theme::Tint::green, Theme::Tint::red}) {
    const QImage image = Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), tint, 32)
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    const QColor expected = Theme::color(tint);
    // In a 32 pixel drawing this point lies at half height near the left edge, inside the disc and
    // clear of the tick in the middle. Alpha is checked first, because a half-covered edge pixel
    // would say little about the colour.
    const QColor centreLeft = image.pixelColor(5, 16);
    EXPECT_EQ(centreLeft.alpha(), 255);
    EXPECT_NEAR(centreLeft.red(), expected.red(), 2);
    EXPECT_NEAR(centreLeft.green(), expected.green(), 2);
    EXPECT_NEAR(centreLeft.blue(), expected.blue(), 2);
  }
  // A hierarchical style is drawn at its opacity.
  const QImage secondary = Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), Theme::Tint::secondary, 32)
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
  // The same point, opaque in a full tint, must now let the background through without vanishing.
  EXPECT_LT(secondary.pixelColor(5, 16).alpha(), 200);
  EXPECT_GT(secondary.pixelColor(5, 16).alpha(), 0);
}

// A sidebar symbol is drawn in the accent, and in white on a selected row,
// in the same shape: no part of a drawing keeps a colour of its own (a white
// part would turn the white form into a blob).
TEST(SymbolsTest, SidebarSymbolsTurnWhiteInTheSameShapeWhenSelected) {
  for (const Sections::Row& row : Sections::sidebar()) {
    SCOPED_TRACE(row.symbol.toStdString());
    // One icon holds both forms: accent for the normal mode, onAccent for the selected one.
    const QIcon icon = Symbols::icon(row.symbol, Theme::Tint::accent, Theme::Tint::onAccent);
    const QImage normal = icon.pixmap(QSize(48, 48), QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage selected =
        icon.pixmap(QSize(48, 48), QIcon::Selected).toImage().convertToFormat(QImage::Format_ARGB32);
    int light = 0, dark = 0, opaque = 0;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 48; ++x) {
        const QColor n = normal.pixelColor(x, y);
        const QColor s = selected.pixelColor(x, y);
        // Equal alpha at every pixel is what makes the two shapes the same. Colour is judged
        // further down only where the pixel is nearly solid, which leaves out the soft edges.
        EXPECT_NEAR(n.alpha(), s.alpha(), 1);
        if (n.alpha() < 200) continue;
        ++opaque;
        // Lightness runs from 0 to 255. A pixel above 200 in the normal form, or below 240 in the
        // selected one, belongs to a part that did not take the colour asked for.
        if (n.lightness() > 200) ++light;
        if (s.lightness() < 240) ++dark;
      }
    }
    // Without this an empty drawing would pass, as both counts below would be zero.
    EXPECT_GT(opaque, 20);
    EXPECT_EQ(light, 0);  // every part of the drawing is in the accent
    EXPECT_EQ(dark, 0);   // and in white when selected
  }
}

TEST(SymbolsTest, ContactSheet) {
  QWidget sheet;
  auto* grid = new QGridLayout(&sheet);
  const QStringList names = Symbols::names();
  const Theme::Tint tints[] = {Theme::Tint::primary, Theme::Tint::accent, Theme::Tint::green,
                               Theme::Tint::orange,  Theme::Tint::red,    Theme::Tint::secondary};
  int i = 0;
  for (const QString& name : names) {
    auto* icon = new QLabel;
    // The tints take turns and each row holds four pairs of icon and name: i = 5 is drawn in
    // secondary and lands in row 1, columns 2 and 3.
    icon->setPixmap(Symbols::pixmap(name, tints[i % 6], 24, 2.0));
    auto* label = new QLabel(name);
    label->setFont(Theme::font(Theme::TextStyle::caption2));
    grid->addWidget(icon, i / 4, (i % 4) * 2);
    grid->addWidget(label, i / 4, (i % 4) * 2 + 1);
    ++i;
  }
  // The sheet is never shown, so it is given the size its layout wants before the picture is
  // taken.
  sheet.resize(sheet.sizeHint());
  test::saveScreenshot(sheet, QStringLiteral("symbols-all"));
  EXPECT_EQ(names.size(), kUsedNames.size());
}

}  // namespace
}  // namespace penwold
