// The attributed-body decoder over arbitrary bytes: it must end without
// reading past its input, and a text it returns is well-formed UTF-8 that
// lies inside the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/UnicodeText.h"
#include "ingest/AttributedBodyDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = tessaly::AttributedBodyDecoder::text(data, size);
  if (text) {
    if (!tessaly::UnicodeText::isValidUtf8(*text)) __builtin_trap();
    if (text->size() > size) __builtin_trap();
    if (std::string_view(reinterpret_cast<const char*>(data), size).find(*text) == std::string_view::npos)
      __builtin_trap();
  }
  return 0;
}
