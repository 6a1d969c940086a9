/*
 * Holds the tool's whole usage text and hands it out in the wording of the platform it runs on.
 * The text is a constant in the program; the first call passes it through PlatformWords and keeps
 * the result, and later calls return a view of that same string. Nothing is printed here, and the
 * final line feed is left to the code that prints.
 */
#include "tool/UsageText.h"

#include <string>

#include "common/PlatformWords.h"

namespace tessaly::qxctl::UsageText {

// The text is written by hand and not derived from the code that reads the command line, so a
// subcommand or option that is added, renamed or dropped has to be changed here as well. Inside
// the raw literal each space, quote and line break counts as typed, and only the closing
// parenthesis followed by USAGE and a quote ends it. That is why the text can hold quotes and
// brackets without escapes. It starts right after the opening parenthesis and stops at its last
// full stop, so it has no blank first line and no line feed at the end.
std::string_view text() {
  // Kept byte for byte: the app and users' scripts see this text, and the
  // usage golden file in the tests holds the same bytes plus the final line
  // feed that printing adds.
  static constexpr std::string_view kText = R"USAGE(qxctl — Penwold engine

USAGE:
  qxctl sources   --registry <sources.json>
  qxctl backups   [--json] [--root <dir>] [--registry <sources.json>]
      Lists the iPhone/iPad backups THIS MAC has already made, under
      ~/Library/Application Support/MobileSync/Backup — so nobody has to
      hunt through the Library folder for a folder named after a UDID.

      Apple offers no way for an app to read messages from a connected
      phone. What this reads is a backup that the Mac itself already made.

      An ENCRYPTED backup is reported as encrypted, never as holding no
      messages: its Manifest.db is opaque, so from outside the two look
      alike. This tool has no decryption path. To fix it, back up again
      with the Finder option "Encrypt local backup" unchecked.

      Needs Full Disk Access, and says so: a blocked read exits 2 with the
      reason instead of printing an empty list. Being unable to see the
      backups and having none are different statements, and only one of
      them is safe to act on.
  qxctl add-backup <udid|path> --registry <sources.json>
                   [--owner <name>] [--root <dir>]
      Registers a discovered backup as a source. A backup that yields no
      messages is still registered — as iosBackupNoMessages, with the
      reason — because a known archive dropped from the list is
      indistinguishable from one that was never found.
  qxctl scan      --registry <sources.json> [--limit N]
      Read-only. Ingests, merges and prints the coverage report WITHOUT
      writing a vorp. Safe against live data.
  qxctl ingest    --registry <sources.json> --dest <dir> [--limit N]
                  [--full] [--attachments] [--full-verify] [--filters <filters.json>]
                  [--scheduled]
      --filters applies the same include/exclude rules the app shows.
      Filters skip messages at INGEST and NEVER delete anything already
      archived. Skipped counts are printed in the report.
      --full-verify re-hashes EVERY stored object rather than a 50-item
      sample. Slower, and the only basis for a deletion decision.
      --scheduled (the nightly run) never creates a missing --dest: a
      moved archive folder is not started afresh in its old place.
  qxctl search    --dest <dir> --owner <name> --query <text> [--limit N]
  qxctl status    --dest <dir>
  qxctl link-make --kind <destKind> --recovery <phrase> [--bucket B]
                  [--region R] [--endpoint E] [--access-key K] [--secret-key S]
                  [--owner NAME]
      Builds the one pasteable code a SECOND Mac uses to join this archive.
      The code IS a credential: anyone holding it can read the archive.
      The code alone goes to standard output, so it can be redirected to a
      file; the warning goes to standard error.
      Pass - as the phrase or the secret key to type it on standard input
      instead of leaving it in the process list and the shell history;
      --recovery-file <file> in place of --recovery reads the key from a
      kept key file or a saved recovery file. With --owner, a key that
      another owner on this computer holds is refused.
  qxctl link-inspect --code <code>
      Shows what a link code WOULD do, without applying it. Prints no
      secrets: never the key, never the credentials.
      The code IS a credential: pass - to paste it on standard input
      instead of leaving it in the process list and the shell history.
  qxctl key-replace --owner <name> --recovery <phrase> [--confirm]
      Replaces a key on this computer that you know is the wrong one with
      the key of a recovery phrase. Backups made with the current key
      become unreadable here, so nothing changes without --confirm, and
      the current key is first kept as a recovery file (readable by you
      alone) in the settings folder. Pass - as the phrase to type it.
      --recovery-file <file> in place of --recovery reads the key from a
      kept key file (the way a kept key is put back) or a recovery file.
  qxctl fda-probe [--json]
      Prints how many messages THIS PROCESS can read from the live Messages
      database. Exists because Full Disk Access is granted per EXECUTABLE:
      the app has its own grant and this tool needs its own, so the app can
      read everything while the scheduled job reads nothing. Measured once:
      68,736 messages in the app, 0 in the scheduled job, and the scheduled
      run still exited 0.
      Always exits 0. Read the COUNT, never the exit code, because exit 0
      is exactly what the broken case already returns.
  qxctl duplicates --dest <dir> --registry <sources.json> [--json]
      Which registered sources hold the same messages as each other,
      compared by CONTENT rather than by path, name or size. Reports
      only; it never removes a source or deletes an archive.

  qxctl keys      [--owner <name>] [--dest <dir>]
      Which archives this Mac holds an encryption key for, and whether the
      recovery key of each has been confirmed as saved. Keys are per
      person: each owner's archive is sealed with that owner's own key.

      Prints state only. It never prints a key or a recovery phrase.

  qxctl verify    --dest <dir> --owner <name>
  qxctl manifest  --dest <dir> --owner <name> [--verify] [--json]
      Writes a tamper-evident hash chain over the owner's messages, or
      with --verify re-walks it and reports the FIRST divergence.

      WHAT IT PROVES: the archive has not CHANGED since the manifest was
      written. Any edit, deletion or insertion breaks the chain from that
      point on.
      WHAT IT DOES NOT PROVE: that the archive was complete or truthful
      when the manifest was written. generatedAt is this computer's own
      clock, not a trusted timestamp. To prove WHEN the archive existed,
      give the chainHead value to a third party at a known time.
  qxctl retention [--registry <sources.json> --dest <dir> --owner <name>]
                  [--json]
      Reads the Messages "Keep messages" setting (Forever / One Year /
      30 Days) and contrasts it with what the archive holds.
      On any setting but Forever, history is deleted on a rolling basis
      right now. NEVER recommends tightening the setting unless every
      message of the live database is in the archive, checked message by
      message; that takes all three options (--registry names the source
      that archives the live database).
  qxctl gaps      --registry <sources.json> --dest <dir> [--json]
                  [--filters <filters.json>]
      Coverage timeline per owner and the GAPS in it, computed from what is
      actually in the vorp — not from declared metadata.
      Without --filters, the rules of the settings folder's filters.json,
      which the nightly run goes by.
  qxctl deletion-report --registry <sources.json> --dest <dir>
                        [--json] [--measure-bytes] [--emit-script <path>]
      Per-source verdict on whether an archive can be deleted without losing
      anything. NEVER deletes. --emit-script writes a fully commented-out
      dry-run script for a human to review.
  qxctl export    --dest <dir> --owner <name> --conversation <key>
                  --format json|csv|pdf --out <path> [--no-anchor]
      Exports ONE conversation and writes <out>.qxseal.json beside it.
      JSON is canonical (fixed key order, sorted by date then guid, no
      whitespace): the same vorp yields byte-identical output. The seal
      is then anchored at the seal server unless --no-anchor; a failed
      anchor is recorded in pending-anchors.json and retried at app launch.
  qxctl seal-verify <export-file> [--seal <path>]
      Recomputes the file's sha256 against its seal and checks the anchor
      receipt. Prints ANCHORED <date> / SEALED (not anchored) / MISMATCH,
      exits 0/0/1. Writes <export>.tsr when a TSA token is present.
  qxctl debug-resolve-ios --root <backupRoot> --recorded <path>
      Diagnostic: resolves a single iOS-device-backup attachment path in
      isolation, without running a full ingest.
      It exists to prove a resolver change against a real Manifest.db
      rather than a synthetic fixture that shares the code's wrong
      assumption.

All source databases are opened READ-ONLY (immutable=1). This tool never
writes to, moves, or deletes anything under a source path.)USAGE";
  // In this platform's words: the story of access and of making backups
  // differs from the one the text was first written for.
  static const std::string shown = PlatformWords::text(kText);
  // The result is a view, so the string behind it has to outlive the call. Being static, it is
  // built once, on the first call, even if several threads arrive together, and it stays in place
  // until the program's static objects are destroyed. With an ordinary local string the caller
  // would be left with a view of freed memory. What users see is this converted string, so its
  // bytes can differ from the literal above wherever PlatformWords replaces something.
  return shown;
}

}  // namespace tessaly::qxctl::UsageText
