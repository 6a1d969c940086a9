/*
 * Sets up what archiving run tests start from: sources built in memory and a registry of them.
 */
#include "support/ArchiveRunTest.h"

namespace tessaly::test {

Source makeSource(std::string id, std::string owner, std::string path, SourceFormat format) {
  Source source;
  source.id = std::move(id);
  source.owner = std::move(owner);
  source.path = std::move(path);
  source.format = format;
  return source;
}

std::shared_ptr<SourceRegistry> ArchiveRunTest::registryWith(const std::vector<Source>& sources) {
  auto registry = std::make_shared<SourceRegistry>(registryPath, std::vector<Source>{});
  for (const Source& s : sources) registry->add(s);
  // Written out before returning, so the file at registryPath already lists every source added.
  registry->save();
  return registry;
}

}  // namespace tessaly::test
