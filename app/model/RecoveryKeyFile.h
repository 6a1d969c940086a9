#pragma once

#include <string>

#include "common/TimePoint.h"

namespace penwold {

// The recovery-key text file the user saves from the recovery panel: the
// only file that ever holds the phrase, and only because the user asked.
namespace RecoveryKeyFile {

// "Penwold Recovery Key - " + owner + ".txt"
std::string defaultName(const std::string& owner);

// The twelve lines, joined by line feeds, no line feed after the last;
// `created` as the locale's numeric date with a short time.
std::string text(const std::string& owner, const std::string& phrase, tessaly::TimePoint created);

// Writes the text atomically (no half-written file) and readable by its
// owner alone (0600), replacing a file already there. Throws PlatformError.
void write(const std::string& path, const std::string& text);

}  // namespace RecoveryKeyFile
}  // namespace penwold
