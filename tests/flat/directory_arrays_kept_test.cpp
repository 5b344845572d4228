// Directory arrays on other tools' archives: QNReadDir, a change to the
// records, QNWriteDir (or QNDelete). Every entry the change leaves alone keeps its local
// header, data and central record byte for byte (the local header offset
// aside); the changed entry keeps the extra fields of other tools in both
// headers; unzip -t passes silently and libzip's consistency check accepts
// the result wherever it accepted the original.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "archive/kept_records.h"
#include "archive/kept_records_helpers.h"
#include "archive/peer_corpus.h"
#include "quarnelite/flat.h"
#include "scratch_directory.h"

namespace {

namespace zip = qn::zip;
using keptrecords::CentralFields;
using keptrecords::EntriesOf;
using keptrecords::EntryBytes;
using keptrecords::LibzipComplaint;
using keptrecords::LocalFields;
using keptrecords::UnzipComplaint;
using peercorpus::Quoted;
using peercorpus::ReadFileBytes;

// The extra fields of other tools among a header's, in order: the fields the
// library writes itself (times, segment table) are made anew on a change.
std::string ForeignFields(const std::string& fields) {
  std::string foreign;
  for (size_t at = 0; at + zip::kExtraHeaderSize <= fields.size();) {
    const size_t length =
        zip::kExtraHeaderSize + keptrecords::Little(fields, at + zip::kExtraDataSize, 2);
    if (!zip::IsOwnField(static_cast<uint16_t>(keptrecords::Little(fields, at, 2)))) {
      foreign += fields.substr(at, length);
    }
    at += length;
  }
  return foreign;
}

QNZipDir* RecordNamed(QNZipDir* records, int16_t count, const char* name) {
  for (int16_t i = 0; i < count; ++i) {
    if (std::strcmp(records[i].name, name) == 0) return &records[i];
  }
  return nullptr;
}

// A change to the records: `changed` is the entry it changes (stored name
// before), now stored as `now`; `dropped` the entry it leaves out. A
// deletion marks `dropped` alone and runs QNDelete instead of QNWriteDir.
// `local`: the change reaches the changed entry's local header too.
struct RecordChange {
  const char* label;
  void (*apply)(QNZipDir& record);
  const char* changed;
  const char* now;
  const char* dropped;
  bool deletes;
  bool local;
};

const RecordChange kChanges[] = {
    {"nothing changed", nullptr, nullptr, nullptr, nullptr, false, false},
    {"a comment", [](QNZipDir& r) { QNSetComment(&r, "a new comment"); }, "a.txt", "a.txt", nullptr,
     false, false},
    {"an unmarked record", [](QNZipDir& r) { r.mark = 0; }, nullptr, nullptr, "b.txt", false,
     false},
    {"a rename", [](QNZipDir& r) { QNSetName(&r, "renamed.txt"); }, "a.txt", "renamed.txt", nullptr,
     false, false},
    {"a deletion", [](QNZipDir& r) { r.mark = 1; }, nullptr, nullptr, "b.txt", true, false},
    {"a new time",
     [](QNZipDir& r) {
       r.year = 2001;
       r.month = 2;
       r.day = 3;
       r.hour = 4;
       r.minute = 5;
       r.second = 6;
     },
     "a.txt", "a.txt", nullptr, false, true},
};

// Reads the archive's directory, applies the change and writes it back (or
// deletes).
void ChangeRecords(const std::string& path, const RecordChange& change) {
  int16_t count = 0;
  int16_t status = 0;
  QNZipDir* records = QNReadDir(path.c_str(), &count, &status);
  ASSERT_NE(records, nullptr) << status;
  const char* target = change.changed != nullptr ? change.changed : change.dropped;
  for (int16_t i = 0; change.deletes && i < count; ++i)
    records[i].mark = 0;
  if (target != nullptr) {
    QNZipDir* record = RecordNamed(records, count, target);
    ASSERT_NE(record, nullptr) << target;
    change.apply(*record);
  }
  EXPECT_EQ(change.deletes ? QNDelete(records, nullptr) : QNWriteDir(records), QN_SUCCESS);
  QNFreeDir(records);
}

void ExpectKept(const std::map<std::string, EntryBytes>& before,
                const std::map<std::string, EntryBytes>& after, const RecordChange& change) {
  for (const auto& [name, bytes] : before) {
    SCOPED_TRACE(name);
    if (change.dropped != nullptr && name == change.dropped) {
      EXPECT_EQ(after.count(name), 0u);
      continue;
    }
    const bool changed = change.changed != nullptr && name == change.changed;
    const std::string now = changed ? change.now : name;
    ASSERT_EQ(after.count(now), 1u) << now;
    const EntryBytes& written = after.at(now);
    if (!changed) {
      EXPECT_TRUE(written.central == bytes.central) << "central record changed";
      EXPECT_TRUE(written.local == bytes.local) << "local header or data changed";
      continue;
    }
    EXPECT_EQ(ForeignFields(CentralFields(written.central)),
              ForeignFields(CentralFields(bytes.central)));
    EXPECT_EQ(ForeignFields(LocalFields(written.local)), ForeignFields(LocalFields(bytes.local)));
    if (now == name && !change.local) {
      EXPECT_TRUE(written.local == bytes.local) << "local header or data changed";
    }
  }
}

TEST(DirectoryArrayKeptTest, WritingTheRecordsBackKeepsWhatTheyDoNotChange) {
  if (!peercorpus::HaveTool("unzip")) GTEST_SKIP() << "unzip is missing";
  ScratchDirectory scratch;
  ASSERT_FALSE(scratch.path().empty());
  ASSERT_TRUE(keptrecords::MakeSourceTree());
  for (const keptrecords::Peer& peer : keptrecords::kPeers) {
    if (!peercorpus::HaveTool(peer.tool)) {
      std::printf("%s is missing: archives of %s are left out\n", peer.tool, peer.label);
      continue;
    }
    SCOPED_TRACE(peer.label);
    const std::string original = scratch.Path("original.zip");
    std::remove(original.c_str());
    ASSERT_TRUE(peercorpus::Run(keptrecords::Printed(peer.command, original))) << peer.command;
    const std::map<std::string, EntryBytes> before = EntriesOf(ReadFileBytes(original));
    ASSERT_EQ(before.count("a.txt"), 1u);
    ASSERT_EQ(before.count("b.txt"), 1u);
    const bool libzipAcceptsOriginal = LibzipComplaint(original).empty();
    for (const RecordChange& change : kChanges) {
      SCOPED_TRACE(change.label);
      const std::string path = scratch.Path("changed.zip");
      ASSERT_TRUE(peercorpus::Run("cp " + Quoted(original) + " " + Quoted(path)));
      ChangeRecords(path, change);
      EXPECT_EQ(UnzipComplaint(path), "");
      EXPECT_EQ(libzipAcceptsOriginal ? LibzipComplaint(path) : "", "");
      ExpectKept(before, EntriesOf(ReadFileBytes(path)), change);
    }
  }
}

}  // namespace
