/*
 * Supplies the view's own prefix, so callers need only an owner.
 */
#include "backup/HostView.h"

#include "backup/HostHealthNaming.h"

namespace tessaly {

std::string HostView::healthKey(std::string_view owner) const {
  return HostHealthNaming::healthKey(owner, prefix);
}

}  // namespace tessaly
