#pragma once

#include <string>
#include <utility>

namespace tessaly {

// A secret text (a key's bytes, a recovery phrase and what surrounds it),
// wiped however its scope ends. Neither copied nor moved, so no copy is left
// unwiped.
struct WipedText {
  std::string text;

  explicit WipedText(std::string value) : text(std::move(value)) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText();
};

}  // namespace tessaly
