/*
 * Turns the counts of attachments without verified bytes into one line of advice. Each count above
 * zero adds a clause, in a fixed order, and the clauses are joined with semicolons. Where a file
 * may have to come from somewhere else, the clause ends with a remedy built by downloadRemedy or
 * fromAnotherSource, which take the count only to choose between "it" and "them".
 */
#include "analysis/UnverifiedCauses.h"

#include <vector>

#include "common/CountedWords.h"
#include "ingest/AttachmentRepair.h"

namespace tessaly {

// With awaited 2, refused 1 and unverified 3, the result is the clause on the two awaited files
// with its remedy, "; ", then the clause on the refused one. The total of 3 covers all three, so
// the general advice to run an ingest is not added.
std::string UnverifiedCauses::advice(int64_t unverified) const {
  std::vector<std::string> parts;
  if (unmended >= 1) parts.push_back(AttachmentRepair::unmendedSentence(unmended));
  if (notWritten >= 1) parts.push_back(AttachmentRepair::notWrittenSentence(notWritten));
  // "1 attachment file was …" or "N attachment files were …".
  const auto counted = [&parts](int64_t n, const char* one, const char* many) {
    // The wordings begin with a space because the number is put directly before them.
    if (n >= 1) parts.push_back(CountedWords::of(n, one, many));
  };
  // This clause ends with a remedy that depends on the count and on the kind of source, so it is
  // built here and not through the lambda.
  if (awaited >= 1)
    parts.push_back(CountedWords::of(awaited,
                                     " attachment file was not on disk when its message was read and the archive has "
                                     "no copy \u2014 ",
                                     " attachment files were not on disk when their messages were read and the "
                                     "archive has no copy \u2014 ") +
                    downloadRemedy(awaited, phoneBackup));
  counted(beingWritten,
          " attachment file was still being written when read; each ingest with --attachments "
          "looks for it again and stores it once it is whole",
          " attachment files were still being written when read; each ingest with --attachments "
          "looks for them again and stores them once they are whole");
  counted(refused, " attachment file is recorded at a path outside its source, which no ingest reads",
          " attachment files are recorded at paths outside their source, which no ingest reads");
  counted(keptOut,
          " attachment file belongs to a message your filter rules keep out, which no ingest stores while the "
          "rules stand",
          " attachment files belong to messages your filter rules keep out, which no ingest stores while the "
          "rules stand");
  if (noFile >= 1)
    parts.push_back(CountedWords::of(noFile,
                                     " attachment has no file recorded by any source that names it, so no ingest "
                                     "finds it \u2014 ",
                                     " attachments have no file recorded by any source that names them, so no "
                                     "ingest finds them \u2014 ") +
                    fromAnotherSource(noFile));
  // Only the noun varies with the count, since "could not be read now" fits one object as well as
  // several.
  if (unreachable >= 1)
    parts.push_back(CountedWords::of(unreachable, " attachment object", " attachment objects") +
                    " could not be read now: the archive's attachment folder " + unreachableFolder +
                    " is not there \u2014 if the archive is on a drive, check that it is connected, then check again");
  // Attachments beyond the known causes get the general advice: with unverified 5 and a total of
  // 3, two are unexplained. The second test keeps the advice from being empty when no cause is
  // counted, even if unverified is 0.
  if (unverified > total() || parts.empty()) parts.push_back("run an ingest with --attachments");
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
  return out;
}

// Both wordings first give the way to download the file and then, for one that is gone, end with
// fromAnotherSource.
std::string UnverifiedCauses::downloadRemedy(int64_t files, bool phoneBackup) {
  // Nothing in a source tells a file Messages keeps in iCloud from one it
  // no longer has anywhere, so the words say what brings in the first and
  // promise nothing for the second.
  const std::string it = files == 1 ? "it" : "them";
  // For a phone backup the phone has to be backed up again before the ingest, because the ingest
  // reads the backup and not the phone.
  if (phoneBackup)
    return "if Messages on the phone can still download " + it + ", open " + it +
           " there, back the phone up again, then run an ingest with --attachments; if the phone no longer has " + it +
           ", " + fromAnotherSource(files);
  return "if Messages can still download " + it + ", open " + it +
         " in Messages, then run an ingest with --attachments; if Messages no longer has " + it + ", " +
         fromAnotherSource(files);
}

// Starts in lower case and has no full stop, because callers place it after a dash or a comma
// inside a longer sentence.
std::string UnverifiedCauses::fromAnotherSource(int64_t files) {
  const std::string it = files == 1 ? "it" : "them";
  return "only another source that still holds " + it + " (a backup or Messages folder of another device) can bring " +
         it + " in";
}

}  // namespace tessaly
