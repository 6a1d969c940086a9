#pragma once

#include <cstddef>
#include <string>

namespace tessaly::test {

// Files in this system's own formats as they lie outside an archive: a copy
// of an archive manifest (MANIFEST.json) of at least `minimumBytes`, as a
// large archive's is, and an attachment store's manifest of another root.
void writeManifestCopy(const std::string& path, size_t minimumBytes);
void writeAttachmentManifest(const std::string& path);

}  // namespace tessaly::test
