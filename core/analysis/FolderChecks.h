#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "analysis/ContentComparison.h"
#include "analysis/PhoneBackupFolder.h"
#include "analysis/SourceDeletionReport.h"
#include "records/Source.h"

namespace tessaly {

// The judgements on a source's folder as files: what else it holds besides
// what the archive stands for, and whether the archive's objects it leans
// on hold the bytes recorded.
namespace FolderChecks {

// A folder is never safe while it holds files the archive does not stand
// for: `count` counts them; `folder` names the folder ("the folder"), and
// `besides` says what else it holds and what the others are.
void otherFiles(const std::function<PhoneBackupFolder::OtherFiles()>& count, const std::string& folder,
                const std::string& besides, SourceDeletionReport& r);

// A phone backup folder is never safe while it holds more than the archive
// stands for.
void backupFolder(const Source& source, const std::vector<PhoneBackupFolder::HeldAttachment>& held,
                  SourceDeletionReport& r);

// A Messages folder is never safe while it holds files the archive does not
// stand for (old transcripts, files no message row names).
void messagesFolder(const Source& source, const std::vector<std::string>& setAside,
                    ContentComparison::ObjectEvidence& evidence, const std::vector<std::string>& judgedApart,
                    SourceDeletionReport& r);

// Whether the source's path is a folder that holds its Messages database
// (and so may hold other files), not the database file itself.
bool holdsFolder(const Source& source);

// A folder about to be called safe leans on the archive's objects: each is
// hashed now, since a size that matches says nothing of bit rot. A damaged
// one is repaired from a folder's whole file where one is at hand, and the
// folder stays until a later check finds the archive's copy sound.
void objects(ContentComparison::ObjectEvidence& evidence, const std::vector<std::string>& leanedOn,
             const std::vector<ContentComparison::AttachmentFile>& files,
             const std::map<std::string, std::string>& wholeFiles, SourceDeletionReport& r);

}  // namespace FolderChecks
}  // namespace tessaly
