#include "support/ArchiveRunTest.h"

namespace tessaly::test {

Source makeSource(std::string id, std::string owner, std::string path, SourceFormat format) {
  return Source{std::move(id), std::move(owner), std::move(path), format, std::nullopt, std::nullopt, std::nullopt,
                std::nullopt};
}

std::shared_ptr<SourceRegistry> ArchiveRunTest::registryWith(const std::vector<Source>& sources) {
  auto registry = std::make_shared<SourceRegistry>(registryPath, std::vector<Source>{});
  for (const Source& s : sources) registry->add(s);
  registry->save();
  return registry;
}

}  // namespace tessaly::test
