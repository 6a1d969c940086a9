#pragma once

#include <cstdint>

#include "analysis/SourceComparison.h"
#include "analysis/SourceDeletionReport.h"
#include "analysis/UnverifiedCauses.h"

namespace tessaly {

// The judgements on what a source's messages and their attachment rows are
// against the archive: each sets the verdict to not safe (or unknown) and
// adds its reason where it finds something that deleting the source loses.
namespace MessageChecks {

// Whether every message and attachment row of the source is in the archive
// and held elsewhere. Starts the verdict at safe to delete. `attachmentRows`
// counts the source's archived attachment rows; `readElsewhere`: another
// computer recorded reads under one of the source's ids, so what the archive
// holds under them alone and this folder does not may be that computer's.
void counts(const SourceComparison& c, int64_t attachmentRows, const UnverifiedCauses& causes, bool readElsewhere,
            SourceDeletionReport& r);

// A folder whose messages hold other texts than the archive's under the
// same guids (an edited message, a text kept only in a formatted body that
// was edited or cannot be read, a subject line, bytes that are not UTF-8)
// holds texts that deleting it loses; so does one holding a chat's member
// list the archive lacks.
void texts(const SourceComparison& c, SourceDeletionReport& r);

}  // namespace MessageChecks
}  // namespace tessaly
