#pragma once

#include <string_view>

namespace tessaly::qxctl::StopSignals {

// Makes a stop request (SIGTERM or SIGHUP, as at shutdown or logout, and
// SIGINT) remove the private copies of Messages databases this process
// holds before the signal ends it as it always did. A signal the process
// was started with ignored stays ignored. For the program's entry only.
void install();

// From here on a stop also writes a failed night's stamp and error line to
// standard error, the scheduled run's error log.
void markScheduled();

// The night's start line (without its line feed) that a stop writes first,
// so that the stopped night is read as the one of the folder it names: the
// starts of nights are kept apart from the error log.
void setStartLine(std::string_view line);

}  // namespace tessaly::qxctl::StopSignals
