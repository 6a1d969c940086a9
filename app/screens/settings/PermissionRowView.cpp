/*
 * Builds one grant's row once, in the constructor: SettingsPresentation::permissionRow turns the
 * row data into symbol, tint, title weight and spoken label, and the widgets are laid out from
 * that look. No pointers to the child widgets are kept, so a row cannot be updated;
 * PermissionsSettingsTab::refresh replaces the rows instead.
 */
#include "app/screens/settings/PermissionRowView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/screens/settings/SettingsPresentation.h"
#include "app/screens/settings/SettingsWidgets.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Theme.h"

namespace penwold {

using SettingsWidgets::q;

PermissionRowView::PermissionRowView(const tessaly::PermissionsSummary::Row& row, QWidget* parent)
    : QWidget(parent) {
  const SettingsPresentation::PermissionRowLook look = SettingsPresentation::permissionRow(row);
  // The row id is part of the object name, so rows that share a parent can be told apart by name.
  setObjectName(QStringLiteral("permissionRow.") + q(row.id));
  setAccessibleName(PlatformWords::text(q(look.accessibleLabel)));

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(10);
  layout->addWidget(SettingsWidgets::symbol(look.symbol, look.tint, 16, this), 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(6);
  auto* title = new QLabel(PlatformWords::text(q(row.title)), this);
  title->setFont(Theme::font(Theme::TextStyle::body, look.semiboldTitle ? QFont::DemiBold : QFont::Normal));
  titleRow->addWidget(title);
  if (look.optionalBadge) {
    auto* badge = new QLabel(QStringLiteral("Optional"), this);
    badge->setObjectName(QStringLiteral("optionalBadge"));
    badge->setFont(Theme::font(Theme::TextStyle::caption2));
    badge->setContentsMargins(5, 1, 5, 1);
    Theme::tint(*badge, Theme::Tint::secondary);
    Theme::fill(*badge, Theme::Tint::secondary, 0.15, 7);
    titleRow->addWidget(badge);
  }
  // The stretch takes the spare width, which keeps the badge beside the title instead of spreading
  // the two apart.
  titleRow->addStretch();
  column->addLayout(titleRow);
  column->addWidget(SettingsWidgets::caption(PlatformWords::text(q(row.state.detail)), "secondary", this));
  layout->addLayout(column, 1);
}

}  // namespace penwold
