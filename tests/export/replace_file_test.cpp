#include "export/replace_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/filter_loader.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kOld = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
const Bytes kNew = {'n', 'e', 'w', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'};

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

Bytes Read(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  Bytes all(GetFileSize(h, nullptr));
  DWORD got = 0;
  if (!all.empty()) ReadFile(h, all.data(), static_cast<DWORD>(all.size()), &got, nullptr);
  CloseHandle(h);
  all.resize(got);
  return all;
}

void Write(const std::string& path, const Bytes& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (!bytes.empty()) WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

// Without opening the file, which a replacement holds.
size_t SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return data.nFileSizeLow;
}

bool WriteAll(HANDLE h, const Bytes& bytes) {
  DWORD written = 0;
  return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

// Every file in the scratch folder whose name starts with prefix.
std::vector<std::string> FilesStartingWith(const std::string& prefix) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(zebtest::ScratchPath(prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.push_back(found.cFileName);
  while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDirectoryA(zebtest::ScratchDir().c_str(), nullptr);
    for (const std::string& name : FilesStartingWith("")) {
      const std::string path = zebtest::ScratchPath(name);
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path.c_str());
    }
  }
  static std::string Path(const std::string& name) { return zebtest::ScratchPath(name); }
};

// Begin, write, then commit or abandon, over an existing file or a new name.
TEST_F(ReplaceFileTest, CommitPutsTheWholeFileInPlaceAbandonLeavesWhatWasThere) {
  struct Case {
    const char* name;
    bool existed;
    bool commit;
  };
  const Case cases[] = {
      {"over_commit.mp3", true, true},
      {"over_abandon.mp3", true, false},
      {"new_commit.mp3", false, true},
      {"new_abandon.mp3", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = Path(c.name);
    if (c.existed) Write(target, kOld);
    ReplacementFile r{};
    ASSERT_EQ(BeginReplacement(target.c_str(), &r), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(ReplacementActive(&r));
    EXPECT_EQ(std::string(r.temporary), target + ".~zeb.tmp");
    ASSERT_TRUE(WriteAll(r.file, kNew));
    // Nothing reaches the name before the commit.
    EXPECT_EQ(Exists(target), c.existed);
    EXPECT_EQ(SizeOf(target), c.existed ? kOld.size() : 0u);
    if (c.commit) {
      EXPECT_EQ(CommitReplacement(&r), static_cast<DWORD>(ERROR_SUCCESS));
    } else {
      AbandonReplacement(&r);
    }
    EXPECT_FALSE(ReplacementActive(&r));
    const bool present = c.commit || c.existed;
    EXPECT_EQ(Exists(target), present);
    if (present) {
      EXPECT_EQ(Read(target), c.commit ? kNew : kOld);
    }
    EXPECT_EQ(FilesStartingWith(c.name).size(), present ? 1u : 0u) << "a temporary was left";
  }
}

TEST_F(ReplaceFileTest, RefusalsAtTheStartCreateNothing) {
  const std::string reading = Path("reading.mp3");
  Write(reading, kOld);
  HANDLE reader = CreateFileA(reading.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const std::string readOnly = Path("readonly.mp3");
  Write(readOnly, kOld);
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  // A live replacement of the same target holds its temporary without sharing.
  const std::string busy = Path("busy.mp3");
  HANDLE busyTemporary = CreateFileA((busy + ".~zeb.tmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(busyTemporary, INVALID_HANDLE_VALUE);
  CreateDirectoryA(Path("folder.mp3").c_str(), nullptr);

  struct Case {
    std::string target;
    DWORD error;
  };
  const Case cases[] = {
      {reading, ERROR_SHARING_VIOLATION},
      {readOnly, ERROR_ACCESS_DENIED},
      {busy, ERROR_SHARING_VIOLATION},
      {Path("no such folder\\song.mp3"), ERROR_PATH_NOT_FOUND},
      {Path("folder.mp3"), ERROR_ACCESS_DENIED},
      {"", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ReplacementFile r{};
    EXPECT_EQ(BeginReplacement(c.target.c_str(), &r), c.error);
    EXPECT_FALSE(ReplacementActive(&r));
    EXPECT_EQ(CommitReplacement(&r), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    AbandonReplacement(&r);
  }
  EXPECT_EQ(Read(reading), kOld);
  EXPECT_EQ(Read(readOnly), kOld);
  EXPECT_FALSE(Exists(reading + ".~zeb.tmp"));
  EXPECT_FALSE(Exists(readOnly + ".~zeb.tmp"));
  CloseHandle(reader);
  CloseHandle(busyTemporary);
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryA(Path("folder.mp3").c_str());
}

TEST_F(ReplaceFileTest, AStaleTemporaryIsTakenOver) {
  const std::string target = Path("stale.mp3");
  Write(target, kOld);
  Write(target + ".~zeb.tmp", Bytes(5000, 0xAA));
  ReplacementFile r{};
  ASSERT_EQ(BeginReplacement(target.c_str(), &r), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(WriteAll(r.file, kNew));
  ASSERT_EQ(CommitReplacement(&r), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Read(target), kNew);
  EXPECT_FALSE(Exists(target + ".~zeb.tmp"));
}

TEST_F(ReplaceFileTest, TheOldFileIsHeldAndReadableUntilTheCommit) {
  const std::string target = Path("held.mp3");
  Write(target, kOld);
  ReplacementFile r{};
  ASSERT_EQ(BeginReplacement(target.c_str(), &r), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE other = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "another program could change the old file meanwhile";
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  Bytes old(kOld.size());
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(r.original, old.data(), static_cast<DWORD>(old.size()), &got, nullptr));
  EXPECT_EQ(old, kOld);
  ASSERT_TRUE(WriteAll(r.file, kNew));
  ASSERT_EQ(CommitReplacement(&r), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Read(target), kNew);
}

TEST_F(ReplaceFileTest, KeepsTheOldFilesAttributesAndCreationTime) {
  const std::string target = Path("hidden.mp3");
  Write(target, kOld);
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  FILETIME created{};
  {
    HANDLE h = CreateFileA(target.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SYSTEMTIME when = {2001, 10, 0, 25, 12, 0, 0, 0};
    SystemTimeToFileTime(&when, &created);
    ASSERT_TRUE(SetFileTime(h, &created, nullptr, nullptr));
    CloseHandle(h);
  }
  // wine on most Linux file systems cannot store a creation time.
  WIN32_FILE_ATTRIBUTE_DATA before{};
  ASSERT_TRUE(GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &before));
  const bool timeStored = CompareFileTime(&before.ftCreationTime, &created) == 0;
  ReplacementFile r{};
  ASSERT_EQ(BeginReplacement(target.c_str(), &r), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(WriteAll(r.file, kNew));
  ASSERT_EQ(CommitReplacement(&r), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Read(target), kNew);
  const DWORD attributes = GetFileAttributesA(target.c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << std::hex << attributes;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &data));
  if (timeStored) {
    EXPECT_EQ(CompareFileTime(&data.ftCreationTime, &created), 0);
  }
}

// A name that was free at the start and taken meanwhile is another program's file.
TEST_F(ReplaceFileTest, NeverOverwritesAFileThatAppearedMeanwhile) {
  const std::string target = Path("appeared.mp3");
  ReplacementFile r{};
  ASSERT_EQ(BeginReplacement(target.c_str(), &r), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(WriteAll(r.file, kNew));
  Write(target, kOld);
  EXPECT_NE(CommitReplacement(&r), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Read(target), kOld);
  EXPECT_FALSE(Exists(target + ".~zeb.tmp"));
}

// Where "<target>.~zeb.tmp" would pass MAX_PATH the temporary takes a short
// name in the same folder, the same one each time for the same target.
TEST_F(ReplaceFileTest, LongNamesGetAShortTemporaryInTheSameFolder) {
  const std::string folder = zebtest::ScratchDir() + "\\";
  const std::string target = folder + std::string(MAX_PATH - 1 - folder.size() - 4, 'n') + ".mp3";
  ASSERT_EQ(target.size(), static_cast<size_t>(MAX_PATH - 1));
  Write(target, kOld);
  ASSERT_EQ(Read(target), kOld);
  ReplacementFile first{};
  ASSERT_EQ(BeginReplacement(target.c_str(), &first), static_cast<DWORD>(ERROR_SUCCESS));
  const std::string temporary = first.temporary;
  EXPECT_EQ(temporary.substr(0, folder.size() + 4), folder + "~zeb");
  EXPECT_EQ(temporary.size(), folder.size() + 16);
  AbandonReplacement(&first);
  EXPECT_FALSE(Exists(temporary));

  Write(temporary, Bytes(100, 0x55));  // as a process that died would leave it
  ReplacementFile second{};
  ASSERT_EQ(BeginReplacement(target.c_str(), &second), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(std::string(second.temporary), temporary);
  ASSERT_TRUE(WriteAll(second.file, kNew));
  ASSERT_EQ(CommitReplacement(&second), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Read(target), kNew);
  EXPECT_FALSE(Exists(temporary));
  DeleteFileA(target.c_str());
}

// A device cannot be renamed over: it is written directly, as asked, and no
// temporary is made beside it.
TEST_F(ReplaceFileTest, ADeviceIsWrittenDirectly) {
  struct Case {
    const char* device;
    bool folder;  // "NUL.anything" is the device again, so only a device in a folder shows a temporary
  };
  for (const Case& c : {Case{"NUL", false}, Case{"Z:\\dev\\null", true}}) {
    const char* device = c.device;
    SCOPED_TRACE(device);
    ReplacementFile r{};
    ASSERT_EQ(BeginReplacement(device, &r), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(ReplacementActive(&r));
    EXPECT_EQ(std::string(r.temporary), "");
    EXPECT_TRUE(WriteAll(r.file, kNew));
    EXPECT_EQ(CommitReplacement(&r), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(ReplacementActive(&r));
    if (c.folder) {
      EXPECT_FALSE(Exists(std::string(device) + ".~zeb.tmp"));
    }
  }
}

TEST_F(ReplaceFileTest, AnEmptyRecordHasNothingToCommitOrAbandon) {
  ReplacementFile zero{};
  EXPECT_FALSE(ReplacementActive(&zero));
  AbandonReplacement(&zero);
  EXPECT_EQ(CommitReplacement(&zero), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
