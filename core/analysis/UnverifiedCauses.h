#pragma once

#include <cstdint>
#include <string>

namespace tessaly {

// Why archived attachments of a source lack verified bytes, as far as the
// archive knows: what the advice names.
struct UnverifiedCauses {
  int64_t unmended = 0;      // damaged objects no source could mend
  int64_t notWritten = 0;    // damaged objects whose repair could not be written
  int64_t awaited = 0;       // files not on disk yet when their rows were read
  int64_t beingWritten = 0;  // files still being written when they were read
  int64_t refused = 0;       // files at recorded paths outside their source

  int64_t total() const { return unmended + notWritten + awaited + beingWritten + refused; }

  // What helps `unverified` attachments whose bytes the archive lacks.
  std::string advice(int64_t unverified) const;
};

}  // namespace tessaly
