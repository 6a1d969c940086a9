// The manifest hash chain: record bytes, checkpoints, an independent
// recomputation in Python over rows read by the sqlite3 shell, and the
// verdicts for archives edited with the sqlite3 shell and for altered
// manifest files.

#include <gtest/gtest.h>

#include <functional>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "common/Json.h"
#include "common/Path.h"
#include "proof/ExportFixture.h"
#include "proof/VorpManifest.h"
#include "records/VorpError.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::ProofArchive;
using Verdict = VorpManifest::VerificationResult::Verdict;

char guidText[32];
std::string guidOf(int i) {
  std::snprintf(guidText, sizeof guidText, "G-%05d", i);
  return guidText;
}

// `count` messages with guids G-00000, G-00002, ... (even numbers, so that
// odd ones can be inserted between them later).
void addMessages(VorpStore& store, int count) {
  std::vector<VorpMessage> batch;
  for (int i = 0; i < count; ++i) {
    VorpMessage m = ProofArchive::msg(guidOf(2 * i), i % 7 == 0 ? std::nullopt : std::optional<std::string>(
                                                                                   "text \xC3\xA9 " + std::to_string(i)),
                                      1600000000.0 + i, i % 5 == 0 ? std::nullopt : std::optional<std::string>("+1555"));
    m.isFromMe = i % 3 == 0;
    m.rawDate = i % 11 == 0 ? -i : 700000000000LL + i;
    batch.push_back(std::move(m));
  }
  store.mergeBatch(batch);
}

class VorpManifestTest : public testing::Test {
 protected:
  ProofArchive archive_;

  VorpManifest::File generate(int64_t interval = 10) {
    return VorpManifest::generate(*archive_.store, test::kFixtureOwner, TimePoint{1700000000}, interval);
  }
  VorpManifest::VerificationResult verify(const VorpManifest::File& m) {
    return VorpManifest::verify(*archive_.store, m);
  }
  // Runs SQL through the sqlite3 shell with the store closed, as an outside
  // editor would.
  void editWithShell(const std::string& sql) {
    archive_.store.reset();
    test::runCommand("sqlite3 '" + archive_.storePath() + "' \"" + sql + "\"");
    archive_.store = std::make_shared<VorpStore>(archive_.storePath());
  }
};

TEST(VorpManifestRecord, SevenFieldsJoinedByNul) {
  VorpStore::ManifestRow row{"g1", "alice", -42, true, std::nullopt, std::string("chat"), std::string("hi")};
  EXPECT_EQ(VorpManifest::canonicalRecord(row), std::string("g1\0alice\0-42\0" "1\0\0chat\0hi", 23));
  row.isFromMe = false;
  row.handle = std::string();
  row.text = std::string("cut");
  EXPECT_EQ(VorpManifest::canonicalRecord(row), std::string("g1\0alice\0-42\0" "0\0\0chat\0cut", 24));
  // Every byte after a NUL counts, in a form no row without a NUL can give.
  row.text = std::string("cut\0here", 8);
  EXPECT_EQ(VorpManifest::canonicalRecord(row),
            std::string("\0\0\0\0\0\0\0" "2:g15:alice3:-421:00:4:chat8:cut\0here", 44));
  EXPECT_EQ(VorpManifest::construction.size(), 97u);
  EXPECT_EQ(VorpManifest::canonicalRecordSpec.size(), 122u);
  EXPECT_EQ(VorpManifest::standardCaveat.size(), 214u);
}

// Wherever the NULs fall, two different rows never give the same record.
TEST(VorpManifestRecord, RowsWithNulsNeverShareARecord) {
  using Row = VorpStore::ManifestRow;
  const std::string nul(1, '\0');
  const std::vector<Row> rows = {
      {"g", "o", 1, false, std::string("h"), std::string("c"), std::string("t")},
      {"g", "o", 1, false, std::string("h"), std::string("c"), "t" + nul},
      {"g", "o", 1, false, std::string("h"), "c" + nul, std::string("t")},
      {"g", "o", 1, false, "h" + nul + "c", std::string(), std::string("t")},
      {"g", "o", 1, false, std::string("h"), std::string("c" + nul + "t"), std::string()},
      {"g", "o", 1, false, std::string("h"), std::string(), std::string("c" + nul + "t")},
      {"g" + nul + "o", "", 1, false, std::string("h"), std::string("c"), std::string("t")},
      {"g", "o", 1, false, std::string("h"), std::string("c"), nul + nul + nul + nul + nul + nul},
      {"", "", 0, false, std::string(), std::string(), nul},
      {"", "", 0, false, std::string(), nul, std::string()},
  };
  for (size_t a = 0; a < rows.size(); ++a)
    for (size_t b = a + 1; b < rows.size(); ++b)
      EXPECT_NE(VorpManifest::canonicalRecord(rows[a]), VorpManifest::canonicalRecord(rows[b])) << a << " " << b;
}

TEST_F(VorpManifestTest, CheckpointsFollowTheInterval) {
  addMessages(*archive_.store, 2500);
  const VorpManifest::File m = generate(1000);
  ASSERT_EQ(m.checkpoints.size(), 3u);
  EXPECT_EQ(m.checkpoints[0].position, 999);
  EXPECT_EQ(m.checkpoints[1].position, 1999);
  EXPECT_EQ(m.checkpoints[2].position, 2499);
  EXPECT_EQ(m.checkpoints[2].entryDigests->size(), 500u);
  EXPECT_EQ(m.checkpoints[2].hash, m.chainHead);
  EXPECT_EQ(m.messageCount, 2500);
  EXPECT_EQ(m.vorpMessageCount, 2500);

  const VorpManifest::File single = generate(0);
  ASSERT_EQ(single.checkpoints.size(), 1u);
  EXPECT_EQ(single.checkpoints[0].entryDigests->size(), 2500u);
  EXPECT_EQ(single.chainHead, m.chainHead);
}

TEST_F(VorpManifestTest, PythonRecomputationOverTheSqliteShellAgrees) {
  addMessages(*archive_.store, 250);
  archive_.store->exec("UPDATE message SET is_from_me = 2 WHERE guid = 'G-00004';");
  const VorpManifest::File m = generate(100);

  const std::string script =
      "import hashlib, json, subprocess, sys\n"
      "rows = json.loads(subprocess.run(['sqlite3', '-json', sys.argv[1],\n"
      "  \"SELECT guid, owner, raw_date, is_from_me, handle, chat_identifier, text FROM message \"\n"
      "  \"WHERE owner = 'alice' ORDER BY guid ASC\"], capture_output=True, check=True).stdout or '[]')\n"
      "prev = b''\n"
      "out = []\n"
      "for i, r in enumerate(rows):\n"
      "  rec = b'\\0'.join([r['guid'].encode(), r['owner'].encode(), str(r['raw_date'] or 0).encode(),\n"
      "    b'1' if r['is_from_me'] == 1 else b'0', (r['handle'] or '').encode(),\n"
      "    (r['chat_identifier'] or '').encode(), (r['text'] or '').encode()])\n"
      "  prev = hashlib.sha256(prev + b'\\x1e' + rec).digest()\n"
      "  if i % 100 == 99 or i == len(rows) - 1: out.append(prev.hex())\n"
      "  if i == 4: out.append(hashlib.sha256(rec).hexdigest()[:8])\n"
      "print(' '.join(out))\n";
  test::TempDir scratch;
  test::writeFile(scratch.file("chain.py"), script);
  const std::string python =
      test::runCommand("python3 '" + scratch.file("chain.py") + "' '" + archive_.storePath() + "'");

  // Python prints the digest of entry 4 before the first checkpoint's hash.
  const std::string& d4 = (*m.checkpoints[0].entryDigests)[4];
  EXPECT_EQ(python, d4 + " " + m.checkpoints[0].hash + " " + m.checkpoints[1].hash + " " + m.checkpoints[2].hash + "\n");
  EXPECT_EQ(m.checkpoints[2].hash, m.chainHead);
}

TEST_F(VorpManifestTest, ShellEditsGiveTheirVerdicts) {
  struct Case {
    const char* name;
    std::string sql;
    Verdict verdict;
    int64_t position;  // of the divergence, -1 for none
    std::string guid;
    int64_t checked;
  };
  const std::vector<Case> cases = {
      {"unchanged", "SELECT 1;", Verdict::valid, -1, "", 30},
      {"update text", "UPDATE message SET text = 'forged' WHERE guid = 'G-00026';", Verdict::broken, 13, "G-00026", 14},
      {"delete newest", "DELETE FROM message WHERE guid = 'G-00058';", Verdict::truncated, -1, "", 29},
      {"delete middle", "DELETE FROM message WHERE guid = 'G-00020';", Verdict::broken, 10, "G-00022", 11},
      {"insert middle",
       "INSERT INTO message (guid, owner, text, raw_date, is_from_me) VALUES ('G-00031', 'alice', 'new', 1, 0);",
       Verdict::broken, 16, "G-00031", 17},
      {"insert at end",
       "INSERT INTO message (guid, owner, text, raw_date, is_from_me) VALUES ('G-99999', 'alice', 'new', 1, 0);",
       Verdict::extended, -1, "", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    archive_.store->exec("DELETE FROM message;");
    addMessages(*archive_.store, 30);
    const VorpManifest::File m = generate(10);
    editWithShell(c.sql);
    const VorpManifest::VerificationResult r = verify(m);
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.messagesChecked, c.checked);
    EXPECT_EQ(r.manifestCount, 30);
    if (c.position < 0) {
      EXPECT_EQ(r.divergence, std::nullopt);
    } else {
      ASSERT_TRUE(r.divergence.has_value());
      EXPECT_EQ(r.divergence->position, c.position);
      EXPECT_EQ(r.divergence->guid, c.guid);
      EXPECT_EQ(r.divergence->expectedHash.size(), 8u);
      EXPECT_EQ(r.divergence->actualHash.size(), 8u);
      EXPECT_NE(r.divergence->expectedHash, r.divergence->actualHash);
    }
  }
}

// The chain reads the owner's rows from the table, never through an index,
// which the archive's quick check does not hold against the table: neither
// an index that lost a row (a message the table still holds) nor one that
// covers the hashed columns with their old values makes an intact verdict.
TEST(VorpManifestIndex, AnIndexThatDisagreesWithTheTableIsNotRead) {
  const std::string columns = "owner, guid, raw_date, is_from_me, handle, chat_identifier, text";
  struct Case {
    std::string what;
    std::vector<std::string> edits;
    Verdict verdict;
    int64_t inArchive;
  };
  const std::vector<Case> cases = {
      {"an index that lost a row",
       {"INSERT INTO message (guid, owner, text, raw_date, is_from_me) VALUES ('G-99999', 'alice', 'forged', 1, 0); "
        "DROP INDEX idx_message_owner; "
        "CREATE INDEX idx_message_owner ON message(owner) WHERE guid <> 'G-99999'; "
        "PRAGMA writable_schema = ON; "
        "UPDATE sqlite_master SET sql = 'CREATE INDEX idx_message_owner ON message(owner)' "
        "WHERE name = 'idx_message_owner';"},
       Verdict::extended, 31},
      {"a covering index that kept the old text",
       // The other table first: the schema is read in the order it was made.
       {"CREATE TABLE dummy(" + columns + "); CREATE INDEX idx_cover ON message(" + columns +
            "); PRAGMA writable_schema = ON; UPDATE sqlite_master SET tbl_name = 'dummy', "
            "sql = 'CREATE INDEX idx_cover ON dummy(" + columns + ")' WHERE name = 'idx_cover';",
        "UPDATE message SET text = 'forged' WHERE guid = 'G-00026';",
        "PRAGMA writable_schema = ON; UPDATE sqlite_master SET tbl_name = 'message', "
        "sql = 'CREATE INDEX idx_cover ON message(" + columns + ")' WHERE name = 'idx_cover';"},
       Verdict::broken, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProofArchive archive;
    addMessages(*archive.store, 30);
    const auto generated = [&] {
      return VorpManifest::generate(*archive.store, test::kFixtureOwner, TimePoint{1700000000}, 10);
    };
    const VorpManifest::File m = generated();
    ASSERT_EQ(VorpManifest::verify(*archive.store, m).verdict, Verdict::valid);
    // Each edit in an outside editor of its own, with the store closed.
    archive.store.reset();
    for (const std::string& edit : c.edits) test::runCommand("sqlite3 '" + archive.storePath() + "' \"" + edit + "\"");
    archive.store = std::make_shared<VorpStore>(archive.storePath());
    const VorpManifest::VerificationResult r = VorpManifest::verify(*archive.store, m);
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.vorpCount, c.inArchive);
    EXPECT_EQ(generated().messageCount, c.inArchive);
  }
}

// A truncation vouches only for the messages it compared: those up to a
// checkpoint the chain still matches, and those the manifest holds a digest
// for. The rest are counted as compared with nothing; the verdict stays.
TEST_F(VorpManifestTest, ATruncationCountsTheMessagesItCouldNotCompare) {
  const auto stripAll = [](VorpManifest::File& m) {
    for (auto& c : m.checkpoints) c.entryDigests.reset();
  };
  struct Case {
    const char* name;
    int64_t interval;
    std::function<void(VorpManifest::File&)> strip;
    std::string sql;
    Verdict verdict;
    int64_t uncompared;
  };
  const std::vector<Case> cases = {
      {"digests kept", 10, [](VorpManifest::File&) {}, "DELETE FROM message WHERE guid = 'G-00058';",
       Verdict::truncated, 0},
      {"no digests, no checkpoint reached", 1000, stripAll, "DELETE FROM message WHERE guid = 'G-00058';",
       Verdict::truncated, 29},
      {"no digests, one removed and one edited in the middle", 1000, stripAll,
       "DELETE FROM message WHERE guid = 'G-00020'; UPDATE message SET text = 'forged' WHERE guid = 'G-00040';",
       Verdict::truncated, 29},
      {"no digests, two checkpoints still matching", 10, stripAll, "DELETE FROM message WHERE guid = 'G-00058';",
       Verdict::truncated, 9},
      {"digests of the last span only", 10,
       [](VorpManifest::File& m) {
         m.checkpoints[0].entryDigests.reset();
         m.checkpoints[1].entryDigests.reset();
       },
       "DELETE FROM message WHERE guid = 'G-00058';", Verdict::truncated, 0},
      {"an empty digest list, no checkpoint reached", 1000,
       [](VorpManifest::File& m) { m.checkpoints[0].entryDigests->resize(0); },
       "DELETE FROM message WHERE guid = 'G-00058';", Verdict::truncated, 29},
      // Where digests are left they still catch an edit.
      {"digests kept, an edit before the end", 1000, [](VorpManifest::File&) {},
       "DELETE FROM message WHERE guid = 'G-00058'; UPDATE message SET text = 'forged' WHERE guid = 'G-00040';",
       Verdict::broken, 0},
      // Growth and an unchanged count are always checked by the chain head.
      {"no digests, no checkpoints, grown after an edit", 1000,
       [](VorpManifest::File& m) { m.checkpoints.clear(); },
       "UPDATE message SET text = 'forged' WHERE guid = 'G-00040'; INSERT INTO message (guid, owner, text, raw_date, "
       "is_from_me) VALUES ('G-99999', 'alice', 'new', 1, 0);",
       Verdict::broken, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    archive_.store->exec("DELETE FROM message;");
    addMessages(*archive_.store, 30);
    VorpManifest::File m = generate(c.interval);
    c.strip(m);
    editWithShell(c.sql);
    const VorpManifest::VerificationResult r = verify(m);
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.messagesUncompared, c.uncompared);
    if (c.verdict == Verdict::truncated) {
      EXPECT_EQ(r.vorpCount, 29);
      EXPECT_EQ(r.messagesChecked, 29);
    }
  }
}

// A NUL and what follows it in any column a reader shows is inside the
// chain: adding words after one, or changing those after one already there,
// breaks the chain at that message.
TEST_F(VorpManifestTest, BytesAfterANulAreInsideTheChain) {
  struct Case {
    const char* column;
    std::string value;  // SQL for the message's value before the edit
    std::string guidAfter;
  };
  const std::vector<Case> cases = {
      {"text", "'running later'", "G-00026"},
      {"handle", "'+1555'", "G-00026"},
      {"chat_identifier", "'chat-one'", "G-00026"},
      {"guid", "'G-00026'", std::string("G-00026\0 -- two", 15)},
  };
  for (const Case& c : cases) {
    for (const bool nulBefore : {false, true}) {
      SCOPED_TRACE(std::string(c.column) + (nulBefore ? ": text after a NUL changed" : ": NUL and words added"));
      archive_.store->exec("DELETE FROM message;");
      addMessages(*archive_.store, 30);
      const std::string where = " WHERE guid = 'G-00026';";
      editWithShell("UPDATE message SET " + std::string(c.column) + " = " + c.value +
                    (nulBefore ? " || char(0) || ' -- one'" : "") + where);
      const VorpManifest::File m = generate(10);
      ASSERT_EQ(verify(m).verdict, Verdict::valid);
      const std::string guidNow = c.column == std::string("guid") && nulBefore
                                      ? "'G-00026' || char(0) || ' -- one'"
                                      : "'G-00026'";
      editWithShell("UPDATE message SET " + std::string(c.column) + " = " + c.value +
                    " || char(0) || ' -- two' WHERE guid = " + guidNow + ";");
      const VorpManifest::VerificationResult r = verify(m);
      EXPECT_EQ(r.verdict, Verdict::broken);
      ASSERT_TRUE(r.divergence.has_value());
      EXPECT_EQ(r.divergence->position, 13);
      EXPECT_EQ(r.divergence->guid, c.guidAfter);
    }
  }
}

// A manifest no generation could have written vouches for nothing, even
// when its chain head is kept: verifying it fails with the reason, and
// reading the file fails the same way.
TEST_F(VorpManifestTest, DamagedManifestsVouchForNothing) {
  addMessages(*archive_.store, 30);
  const VorpManifest::File original = generate(10);
  editWithShell("UPDATE message SET text = 'forged' WHERE guid = 'G-00026';");
  struct Case {
    const char* name;
    std::function<void(VorpManifest::File&)> change;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"count -1, no checkpoints",
       [](VorpManifest::File& m) {
         m.messageCount = -1;
         m.checkpoints.clear();
       },
       "MANIFEST.json is damaged: its messageCount is -1, below 0; it vouches for no message."},
      {"count -5", [](VorpManifest::File& m) { m.messageCount = -5; },
       "MANIFEST.json is damaged: its messageCount is -5, below 0; it vouches for no message."},
      {"a head over no messages",
       [](VorpManifest::File& m) {
         m.messageCount = 0;
         m.checkpoints.clear();
       },
       "MANIFEST.json is damaged: it covers 0 messages but holds a chain head; it vouches for no message."},
      {"last checkpoint before the end", [](VorpManifest::File& m) { m.messageCount = 31; },
       "MANIFEST.json is damaged: its last checkpoint is at position 29, not at the last of its 31 messages; it "
       "vouches for no message."},
      {"last checkpoint past the end", [](VorpManifest::File& m) { m.messageCount = 12; },
       "MANIFEST.json is damaged: its last checkpoint is at position 29, not at the last of its 12 messages; it "
       "vouches for no message."},
  };
  const std::string path = VorpManifest::path(archive_.root.path(), test::kFixtureOwner);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VorpManifest::File m = original;
    c.change(m);
    try {
      (void)verify(m);
      ADD_FAILURE() << "verified";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.sentence);
    }
    FileSystem::writeAtomically(path, VorpManifest::encode(m), FileSystem::privateFileMode);
    EXPECT_THROW((void)VorpManifest::read(path), JsonDecodeError);
    // What a screen shows of it without verifying refuses it alike.
    try {
      (void)VorpManifest::readSummary(path);
      ADD_FAILURE() << "summarised";
    } catch (const JsonDecodeError& e) {
      EXPECT_EQ(std::string(e.what()), c.sentence);
    }
  }
}

TEST(VorpManifestOwner, AManifestOfAnotherOwnerIsRefused) {
  VorpManifest::File m;
  m.owner = "a_b";
  EXPECT_EQ(VorpManifest::ownerMismatch(m, "a_b"), std::nullopt);
  EXPECT_EQ(VorpManifest::ownerMismatch(m, "a/b"), "MANIFEST.json is for owner a_b, not a/b");
  // The file's owner is shown as data: no escape reaches the terminal.
  m.owner = "erin\x1b[31m\nbob";
  EXPECT_EQ(VorpManifest::ownerMismatch(m, "erin"), "MANIFEST.json is for owner erin?[31m?bob, not erin");
}

TEST_F(VorpManifestTest, AlteredManifestFilesAreCaught) {
  addMessages(*archive_.store, 30);
  const VorpManifest::File original = generate(10);

  VorpManifest::File m = original;
  m.checkpoints[1].hash = std::string(64, '0');
  VorpManifest::VerificationResult r = verify(m);
  EXPECT_EQ(r.verdict, Verdict::broken);
  ASSERT_TRUE(r.divergence);
  EXPECT_EQ(r.divergence->position, 19);
  EXPECT_EQ(r.divergence->guid, "");
  EXPECT_EQ(r.divergence->expectedHash, std::string(64, '0'));
  EXPECT_EQ(r.divergence->actualHash, original.checkpoints[1].hash);

  // A count that does not end at the last checkpoint is a damaged manifest
  // (see DamagedManifestsVouchForNothing); lowered with the checkpoints and
  // the head, it is a manifest of fewer messages.
  m = original;
  m.messageCount = 31;
  EXPECT_THROW(verify(m), std::runtime_error);
  m.messageCount = 29;
  EXPECT_THROW(verify(m), std::runtime_error);
  m.chainHead = original.checkpoints[1].hash;  // a head lowered consistently
  m.messageCount = 20;
  m.checkpoints.pop_back();
  EXPECT_EQ(verify(m).verdict, Verdict::extended);

  // The head is checked too: an altered head, or an edit hidden by stripping
  // the checkpoints, is broken.
  m = original;
  m.chainHead = std::string(64, 'f');
  r = verify(m);
  EXPECT_EQ(r.verdict, Verdict::broken);
  EXPECT_EQ(r.divergence->position, 29);
  m = original;
  m.checkpoints.clear();
  EXPECT_EQ(verify(m).verdict, Verdict::valid);
  editWithShell("UPDATE message SET text = 'forged' WHERE guid = 'G-00002';");
  EXPECT_EQ(verify(m).verdict, Verdict::broken);

  m = original;
  m.formatVersion = 3;
  r = verify(m);
  EXPECT_EQ(r.verdict, Verdict::unsupported);
  EXPECT_EQ(r.messagesChecked, 0);
  EXPECT_EQ(r.vorpCount, 30);
  EXPECT_EQ(*r.reason,
            "manifest format version 3 was written by a different version of Penwold; this build understands "
            "versions 1 and 2. This is not evidence of tampering \xE2\x80\x94 it means the manifest cannot be "
            "checked by this build.");
  // Version 2 is checked by the same records as version 1.
  m = original;
  m.formatVersion = VorpManifest::longRecordFormatVersion;
  EXPECT_EQ(verify(m), verify(original));
  EXPECT_EQ(verify(m).verdict, Verdict::broken);
}

// A verifier written to the rules of the builds that knew only the plain
// record (any version but 1, or a record text it does not know, cannot be
// checked; texts are read up to their first NUL) follows each manifest by its
// own version and record text. So does one that also knows the long form
// from the record text version 2 carries.
TEST_F(VorpManifestTest, AManifestWithALongRecordSaysSoToOlderReaders) {
  const std::string script =
      "import hashlib, json, sqlite3, sys\n"
      "PLAIN = sys.argv[3]\n"
      "LONG = sys.argv[4] if len(sys.argv) > 4 else None\n"
      "m = json.load(open(sys.argv[2]))\n"
      "known = {PLAIN: 1} if LONG is None else {PLAIN: 1, LONG: 2}\n"
      "if m['formatVersion'] not in (1, 2) or known.get(m['canonicalRecordSpec']) != m['formatVersion']:\n"
      "  print('unsupported'); sys.exit()\n"
      "con = sqlite3.connect(sys.argv[1])\n"
      "con.text_factory = bytes\n"
      "rows = con.execute('SELECT guid, owner, raw_date, is_from_me, handle, chat_identifier, text FROM message '\n"
      "  'WHERE owner = ? ORDER BY guid ASC', (m['owner'],)).fetchall()\n"
      "prev = b''\n"
      "head = ''\n"
      "for i, r in enumerate(rows[:m['messageCount']]):\n"
      "  f = [r[0] or b'', r[1] or b'', str(r[2] or 0).encode(), b'1' if r[3] == 1 else b'0', r[4] or b'',\n"
      "       r[5] or b'', r[6] or b'']\n"
      "  if m['formatVersion'] == 1 and LONG is None:\n"
      "    f = [x.split(b'\\0')[0] for x in f]\n"
      "  if any(b'\\0' in x for x in f):\n"
      "    rec = b'\\0' * 7 + b''.join(str(len(x)).encode() + b':' + x for x in f)\n"
      "  else:\n"
      "    rec = b'\\0'.join(f)\n"
      "  prev = hashlib.sha256(prev + b'\\x1e' + rec).digest()\n"
      "  head = prev.hex()\n"
      "if len(rows) < m['messageCount'] or head != m['chainHead']: print('broken')\n"
      "else: print('valid' if len(rows) == m['messageCount'] else 'extended')\n";
  test::TempDir scratch;
  test::writeFile(scratch.file("verify.py"), script);
  const std::string path = VorpManifest::path(archive_.root.path(), test::kFixtureOwner);
  const auto follow = [&](bool knowsLongForm) {
    std::string command = "python3 '" + scratch.file("verify.py") + "' '" + archive_.storePath() + "' '" + path +
                          "' '" + std::string(VorpManifest::canonicalRecordSpec) + "'";
    if (knowsLongForm) command += " '" + std::string(VorpManifest::longRecordSpec) + "'";
    return test::runCommand(command);
  };

  addMessages(*archive_.store, 30);
  VorpManifest::File m = generate(10);
  EXPECT_EQ(m.formatVersion, 1);
  VorpManifest::write(m, path);
  EXPECT_EQ(follow(false), "valid\n");
  EXPECT_EQ(follow(true), "valid\n");

  archive_.store->exec("UPDATE message SET text = 'before' || char(0) || 'after' WHERE guid = 'G-00026';");
  m = generate(10);
  EXPECT_EQ(m.formatVersion, VorpManifest::longRecordFormatVersion);
  EXPECT_EQ(m.canonicalRecordSpec, VorpManifest::longRecordSpec);
  EXPECT_EQ(verify(m).verdict, Verdict::valid);
  VorpManifest::write(m, path);
  // The older rules cannot check it, and say so: no claim that it changed.
  EXPECT_EQ(follow(false), "unsupported\n");
  // Its own record text is enough to compute its head.
  EXPECT_EQ(follow(true), "valid\n");
  // Messages added later with plain records leave it one of version 2.
  archive_.store->exec(
      "INSERT INTO message (guid, owner, text, raw_date, is_from_me) VALUES ('G-99999', 'alice', 'new', 1, 0);");
  EXPECT_EQ(follow(true), "extended\n");
  EXPECT_EQ(verify(m).verdict, Verdict::extended);
}

// A manifest of plain records is written byte for byte as builds before
// the long record form wrote it, so that every reader of those still reads it.
TEST_F(VorpManifestTest, APlainManifestKeepsItsBytes) {
  addMessages(*archive_.store, 3);
  EXPECT_EQ(VorpManifest::encode(generate(2)), R"({
  "algorithm" : "SHA-256",
  "canonicalRecordSpec" : "guid \\0 owner \\0 rawDate \\0 isFromMe(0|1) \\0 handle \\0 chatIdentifier \\0 text, NUL-separated, UTF-8, empty string for NULL",
  "caveat" : "This manifest proves the archive has not changed since it was generated. It does NOT prove the archive was complete or truthful at that moment, and generatedAt is this computer's own clock, not a trusted timestamp.",
  "chainHead" : "8eee519794a97d42f3cbc881d50646dec23349240c4fec50978055ab4cac1189",
  "checkpointInterval" : 2,
  "checkpoints" : [
    {
      "entryDigests" : [
        "863ab158",
        "fc7aab53"
      ],
      "hash" : "1bf096538f9e0b94f0868ecc65b64314a675afbdc4c6aa3a1035631c67b074a3",
      "position" : 1
    },
    {
      "entryDigests" : [
        "1ce90c0a"
      ],
      "hash" : "8eee519794a97d42f3cbc881d50646dec23349240c4fec50978055ab4cac1189",
      "position" : 2
    }
  ],
  "construction" : "entryHash[i] = SHA256(previousHash[i-1] || 0x1E || canonicalRecord[i]); previousHash[-1] is empty",
  "formatVersion" : 1,
  "generatedAt" : "2023-11-14T22:13:20Z",
  "messageCount" : 3,
  "owner" : "alice",
  "vorpAttachmentCount" : 0,
  "vorpMessageCount" : 3
})");
}

TEST_F(VorpManifestTest, EmptyOwnerIsValidThenExtended) {
  const VorpManifest::File m = generate();
  EXPECT_EQ(m.messageCount, 0);
  EXPECT_EQ(m.chainHead, "");
  EXPECT_TRUE(m.checkpoints.empty());
  EXPECT_EQ(verify(m).verdict, Verdict::valid);
  addMessages(*archive_.store, 3);
  EXPECT_EQ(verify(m).verdict, Verdict::extended);
}

TEST_F(VorpManifestTest, FileRoundTripsAndDecodesStrictly) {
  addMessages(*archive_.store, 12);
  const VorpManifest::File m = generate(5);
  const std::string path = VorpManifest::path(archive_.root.path(), "a/b");
  EXPECT_EQ(path, Path::join(archive_.root.path(), "a_b/MANIFEST.json"));
  EXPECT_EQ(VorpManifest::read(path), std::nullopt);
  VorpManifest::write(m, path);
  EXPECT_EQ(VorpManifest::read(path), m);
  const std::string text = FileSystem::readFile(path);
  EXPECT_NE(text.find("\"generatedAt\" : \"2023-11-14T22:13:20Z\""), std::string::npos);
  EXPECT_LT(text.find("\"algorithm\""), text.find("\"vorpMessageCount\""));

  Json j = Json::parse(text);
  j.erase("caveat");
  EXPECT_THROW(VorpManifest::decode(j.dump()), JsonDecodeError);
  j = Json::parse(text);
  j["checkpoints"][0].erase("entryDigests");
  EXPECT_EQ(VorpManifest::decode(j.dump()).checkpoints[0].entryDigests, std::nullopt);
  EXPECT_THROW(VorpManifest::decode("[1]"), JsonDecodeError);
}

// The summary a screen shows is read as a stream, keeping only the
// top-level fields: what a nested object says never stands in for them.
TEST_F(VorpManifestTest, SummaryReadsTheShownFieldsOnly) {
  addMessages(*archive_.store, 12);
  const VorpManifest::File m = generate(5);
  const std::string path = VorpManifest::path(archive_.root.path(), "a");
  EXPECT_EQ(VorpManifest::readSummary(path), std::nullopt);
  VorpManifest::write(m, path);
  EXPECT_EQ(VorpManifest::readSummary(path),
            (VorpManifest::Summary{m.generatedAt, m.messageCount, m.chainHead, test::kFixtureOwner}));
  // Whose it is is read, and checked by the reader with the file's words.
  const VorpManifest::Summary summary = *VorpManifest::readSummary(path);
  EXPECT_EQ(VorpManifest::ownerMismatch(summary, test::kFixtureOwner), std::nullopt);
  EXPECT_EQ(VorpManifest::ownerMismatch(summary, "bob"), VorpManifest::ownerMismatch(m, "bob"));

  const Json written = Json::parse(FileSystem::readFile(path));
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  const Case broken[] = {
      {"no messageCount at the top", [](Json& j) { j.erase("messageCount"); }},
      {"messageCount only inside a checkpoint",
       [](Json& j) {
         j["checkpoints"][0]["messageCount"] = 5;
         j.erase("messageCount");
       }},
      {"chainHead of the wrong type", [](Json& j) { j["chainHead"] = 7; }},
      {"generatedAt not a date", [](Json& j) { j["generatedAt"] = "yesterday"; }},
      {"no owner", [](Json& j) { j.erase("owner"); }},
      {"the last checkpoint without a position", [](Json& j) { j["checkpoints"].back().erase("position"); }},
      {"the last checkpoint short of the count",
       [](Json& j) { j["checkpoints"].back()["position"] = 10; }},
  };
  for (const Case& c : broken) {
    SCOPED_TRACE(c.name);
    Json j = written;
    c.change(j);
    FileSystem::writeAtomically(path, j.dump(), FileSystem::privateFileMode);
    EXPECT_THROW(VorpManifest::readSummary(path), JsonDecodeError);
  }
  for (const std::string& text : {std::string("[1]"), written.dump().substr(0, 200), std::string("")}) {
    FileSystem::writeAtomically(path, text, FileSystem::privateFileMode);
    EXPECT_THROW(VorpManifest::readSummary(path), JsonDecodeError) << text;
  }
}

}  // namespace
}  // namespace tessaly
