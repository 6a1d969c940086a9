#pragma once

#include <exception>
#include <string>
#include <utility>

namespace penwold {

// Sets a published field and says whether it changed, so a change signal is
// only sent for a real change (a screen re-renders on every one).
template <typename T>
bool assign(T& field, T value) {
  if (field == value) return false;
  field = std::move(value);
  return true;
}

inline std::string errorText(const std::exception& e) {
  return e.what();
}

// A reason followed by a sentence of ours: one full stop between them, also
// when the reason already ends with one.
inline std::string thenSentence(const std::string& reason, const std::string& sentence) {
  const bool closed = !reason.empty() && (reason.back() == '.' || reason.back() == '!' || reason.back() == '?');
  return reason + (closed ? " " : ". ") + sentence;
}

}  // namespace penwold
