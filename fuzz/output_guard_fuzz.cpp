// The output guard's recognition of this system's own formats, over a file
// of arbitrary bytes: the streamed sample of a JSON file and every decoder
// it is handed to either recognise the file or not, and never fail. A file
// the guard names is refused with a sentence that names it.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "proof/OutputGuard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  static const std::string folder = [] {
    char name[] = "/tmp/tessaly-output-guard-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    return std::string(name);
  }();
  static const struct Cleanup {
    ~Cleanup() { ::rmdir(folder.c_str()); }
  } cleanup;
  const std::string path = folder + "/candidate.json";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  const std::optional<std::string> refusal = OutputGuard::refusal(path, OutputGuard::Archive{});
  if (refusal && refusal->rfind("refusing to write " + path, 0) != 0) std::abort();
  ::unlink(path.c_str());
  return 0;
}
