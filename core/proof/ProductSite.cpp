#include "proof/ProductSite.h"

#include <optional>

#include "BuildConfig.h"
#include "backup/HttpRequest.h"

namespace tessaly::ProductSite {

std::string baseURL() { return BuildConfig::sealServerBaseURL; }

std::string host() {
  const std::optional<UrlParts> parts = UrlParts::parse(baseURL());
  return parts ? parts->hostAndPort() : std::string();
}

std::string url(std::string_view path) {
  std::string base = baseURL();
  if (base.empty()) return base;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (base.back() != '/') base += '/';
  return base + std::string(path);
}

}  // namespace tessaly::ProductSite
