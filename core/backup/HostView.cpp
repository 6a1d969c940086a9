#include "backup/HostView.h"

#include "backup/HostHealthNaming.h"

namespace tessaly {

std::string HostView::healthKey(const std::string& owner) const { return HostHealthNaming::healthKey(owner, prefix); }

}  // namespace tessaly
