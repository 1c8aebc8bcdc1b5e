/*
 * Exercises the server file helpers against real directories, links, FIFOs and child processes.
 * Tests that depend on the configured roots run inside an Installation child, because those roots
 * are read once per process; the others work in a TempDir. Scan results pass through Names, which
 * frees the list block and sorts the names, so expectations do not depend on directory order. Two
 * tests take a few seconds, one to let files age and one because an empty scan pauses.
 */
#include "server/support/server_files.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

namespace fs = std::filesystem;
using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

// A program directory whose server.ini names the home directory and the
// extra settings given; run in a fresh child since roots are read once.
using Installation = qztest::ProgramDir;

// Matches the "%lx" fields of the temporary names: lower case, without prefix or padding.
std::string Hex(unsigned long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lx", v);
  return buf;
}

// Must yield the same number as the server code, because the expected bucket and the name's thread
// field are both computed from it.
unsigned long Tid() { return static_cast<unsigned long>(::pthread_self()); }

// The names of a scan, sorted; the list block is freed.
std::vector<std::string> Names(char* list, unsigned long count) {
  std::vector<std::string> names;
  for (unsigned long i = 0; i < count; ++i) names.emplace_back(list + i * QZ_NAME_SLOT);
  // Every successful scan hands over a block, so passing each result through here keeps the tests
  // from leaking. The strings were copied before this point.
  VyFree(list);
  // readdir promises no order, so exact comparisons need a sorted list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ServerTempFiles, NamesLieInTheThreadsBucket) {
  Installation inst;
  // TEMP is given with a trailing slash on purpose; the expected paths contain a single slash
  // before the bucket, which shows that the extra one is dropped.
  WriteFile(inst.file("server.ini"), "[SERVER]\nHOME=" + inst.file("home") + "\nTEMP=" +
                                         inst.file("data/tmp/") + "\n");
  inst.Run([&] {
    const std::string dir = inst.file("data/tmp/") + std::to_string(Tid() % 500);
    char path[QZ_TEMP_NAME_SIZE];
    EXPECT_EQ(GetServerTempPath(path), 0u);
    EXPECT_EQ(path, dir);
    // Asking for the path alone must not create the directory; the first request for a file name
    // does that.
    EXPECT_FALSE(fs::exists(dir));

    char first[QZ_TEMP_NAME_SIZE], second[QZ_TEMP_NAME_SIZE], third[QZ_TEMP_NAME_SIZE];
    EXPECT_EQ(GetServerTempFileName(nullptr, first), 0u);
    EXPECT_EQ(GetServerTempFileName("_qzxmlut", second), 0u);
    EXPECT_EQ(GetServerTempFileName("", third), 0u);
    // Process and thread id are the same for the three names below, so only the prefix and the
    // counter tell them apart. The counter starts at 0 because the child process is fresh.
    const std::string stem = "_" + Hex(::getpid()) + "_" + Hex(Tid()) + "_";
    EXPECT_EQ(first, dir + "/_qzsut" + stem + "0");
    EXPECT_EQ(second, dir + "/_qzxmlut" + stem + "1");
    EXPECT_EQ(third, dir + "/_qzsut" + stem + "2");
    EXPECT_TRUE(fs::is_directory(dir));
    // Only the name is handed out; creating the file is left to the caller.
    EXPECT_FALSE(fs::exists(first));

    // Another thread uses its own bucket and the same counter.
    std::string other;
    unsigned long otherTid = 0;
    // The join comes before the checks, so other and otherTid are read only after the thread has
    // written them.
    std::thread([&] {
      char name[QZ_TEMP_NAME_SIZE];
      GetServerTempFileName(nullptr, name);
      other = name;
      otherTid = Tid();
    }).join();
    EXPECT_EQ(other, inst.file("data/tmp/") + std::to_string(otherTid % 500) + "/_qzsut_" +
                         Hex(::getpid()) + "_" + Hex(otherTid) + "_3");

    // A forked child does not repeat its parent's names.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t child = ::fork();
    if (child == 0) {
      char name[QZ_TEMP_NAME_SIZE];
      // The child inherits the counter at 4 and the same thread id, so the process id is the only
      // part that can differ from the parent's next name.
      GetServerTempFileName(nullptr, name);
      (void)!::write(pipeFds[1], name, std::strlen(name));
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    // The buffer starts zeroed and the read leaves its last byte alone, so the name is terminated
    // although the child sends no terminator.
    char name[QZ_TEMP_NAME_SIZE] = "";
    ASSERT_GT(::read(pipeFds[0], name, sizeof name - 1), 0);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    // The expected name carries the child's process id; an id remembered from before the fork
    // would fail here.
    EXPECT_EQ(name, dir + "/_qzsut_" + Hex(child) + "_" + Hex(Tid()) + "_4");
  });
}

TEST(ServerTempFiles, DefaultRootAndTheSweepOfOldFiles) {
  Installation inst;
  inst.Run([&] {
    char path[QZ_TEMP_NAME_SIZE];
    GetServerTempPath(path);
    EXPECT_EQ(path, inst.file("home/tmp/") + std::to_string(Tid() % 500));

    const std::string bucket = inst.file("home/tmp/7");
    fs::create_directories(bucket);
    WriteFile(bucket + "/_qzsut_old", "x");
    WriteFile(bucket + "/_qzfolder_old", "x");
    WriteFile(bucket + "/other_old", "x");
    // Carries the swept prefix but is a directory; the scan passes over it, so it must survive.
    fs::create_directories(bucket + "/_qzdir");
    // The sweep judges by the status change time, which utimes cannot set back, so the test really
    // has to wait. Ages count in whole seconds: after 2.2 seconds the difference is at least 2,
    // which exceeds the limit of 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    WriteFile(bucket + "/_qzsut_new", "x");

    EXPECT_EQ(RemoveTimeoutTempFile(1), 0u);
    EXPECT_FALSE(fs::exists(bucket + "/_qzsut_old"));
    EXPECT_FALSE(fs::exists(bucket + "/_qzfolder_old"));
    EXPECT_TRUE(fs::exists(bucket + "/other_old"));  // not a "_qz" name
    EXPECT_TRUE(fs::exists(bucket + "/_qzsut_new"));  // not old enough
    EXPECT_TRUE(fs::is_directory(bucket + "/_qzdir"));
    // Neither bucket existed before. Finding the first and the last shows that the sweep ran
    // through the whole range and created what was missing.
    EXPECT_TRUE(fs::is_directory(inst.file("home/tmp/0")));
    EXPECT_TRUE(fs::is_directory(inst.file("home/tmp/499")));
  });
}

TEST(DirectoryScans, FiltersAndLimits) {
  TempDir dir;
  for (const char* f : {"terminology_en.xml", "terminology_en.xmlbak", "terminology_en.txt",
                        "other.xml", "noext"}) {
    WriteFile(dir.file(f), "");
  }
  // The directory's name fits both the prefix and the extension, so only the file type can keep it
  // out of the filtered lists below.
  fs::create_directory(dir.file("terminology_old.xml"));
  using V = std::vector<std::string>;
  char* list = nullptr;
  unsigned long count = 0;

  // "xmlbak" is expected too, because the extension needs to match only the beginning of the text
  // after the last dot.
  ASSERT_EQ(ReadDirFilePE(dir.path().c_str(), "terminology_", "xml", &list, &count), 0u);
  EXPECT_EQ(Names(list, count), (V{"terminology_en.xml", "terminology_en.xmlbak"}));
  ASSERT_EQ(ReadDirFileP(dir.path().c_str(), "terminology_", &list, &count), 0u);
  EXPECT_EQ(Names(list, count),
            (V{"terminology_en.txt", "terminology_en.xml", "terminology_en.xmlbak"}));
  ASSERT_EQ(ReadDirFile(dir.path().c_str(), &list, &count), 0u);
  EXPECT_EQ(Names(list, count), (V{"noext", "other.xml", "terminology_en.txt",
                                   "terminology_en.xml", "terminology_en.xmlbak"}));
  ASSERT_EQ(_ReadDirFile(dir.path().c_str(), nullptr, "xml", &list, &count, 0), 0u);
  EXPECT_EQ(Names(list, count), (V{"other.xml", "terminology_en.xml", "terminology_en.xmlbak"}));
  // Just the size is checked for limited scans, since which entry comes first is up to the file
  // system.
  ASSERT_EQ(ReadDirFileN(dir.path().c_str(), &list, &count, 1), 0u);
  EXPECT_EQ(Names(list, count).size(), 1u);
  ASSERT_EQ(ReadDirFilePN(dir.path().c_str(), "terminology_", &list, &count, 2), 0u);
  EXPECT_EQ(Names(list, count).size(), 2u);
  // The variant without the empty directory's pause lists the same files,
  // up to its count, and makes a missing directory.
  ASSERT_EQ(ReadDirFileNNoPause(dir.path().c_str(), &list, &count, 0), 0u);
  EXPECT_EQ(Names(list, count), (V{"noext", "other.xml", "terminology_en.txt",
                                   "terminology_en.xml", "terminology_en.xmlbak"}));
  ASSERT_EQ(ReadDirFileNNoPause(dir.path().c_str(), &list, &count, 3), 0u);
  EXPECT_EQ(Names(list, count).size(), 3u);
  // The missing directory is made inside terminology_old.xml. The later ReadDirAll does not
  // descend, so "new" does not show up in its list.
  ASSERT_EQ(ReadDirFileNNoPause(dir.file("terminology_old.xml/new").c_str(), &list, &count, 10), 0u);
  EXPECT_TRUE(Names(list, count).empty());
  EXPECT_TRUE(fs::is_directory(dir.file("terminology_old.xml/new")));

  // Unlike the file scans, this one reports the directory itself as an entry.
  ASSERT_EQ(ReadDirAll(dir.path().c_str(), &list, &count), 0u);
  EXPECT_EQ(Names(list, count),
            (V{"noext", "other.xml", "terminology_en.txt", "terminology_en.xml",
               "terminology_en.xmlbak", "terminology_old.xml"}));
}

TEST(DirectoryScans, LargeDirectoriesTreesAndMissingDirectories) {
  TempDir dir;
  fs::create_directory(dir.file("many"));
  std::set<std::string> expected;
  // With 100 slots added at a time, 250 names make the list grow three times, to 300 slots; the
  // comparison shows that earlier names survive each growth.
  for (int i = 0; i < 250; ++i) {
    const std::string name = "q" + std::to_string(i) + ".qdf";
    WriteFile(dir.file("many/" + name), "");
    expected.insert(name);
  }
  char* list = nullptr;
  unsigned long count = 0;
  ASSERT_EQ(ReadDirFile(dir.file("many").c_str(), &list, &count), 0u);
  std::vector<std::string> names = Names(list, count);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);

  // Two nested levels check that the relative path builds up step by step. The directories "s" and
  // "s/t" are not listed themselves, only the files in them.
  fs::create_directories(dir.file("a/s/t"));
  WriteFile(dir.file("a/f1"), "");
  WriteFile(dir.file("a/s/f2"), "");
  WriteFile(dir.file("a/s/t/f3"), "");
  ASSERT_EQ(ReadDirAll2(dir.file("a").c_str(), &list, &count), 0u);
  EXPECT_EQ(Names(list, count), (std::vector<std::string>{"f1", "s/f2", "s/t/f3"}));

  // A missing directory: the file scans create it and list nothing, the
  // full scans refuse it.
  list = nullptr;
  EXPECT_EQ(ReadDirAll(dir.file("none").c_str(), &list, &count), QZ_CANNOT_OPEN_FILE);
  EXPECT_EQ(ReadDirAll2(dir.file("none").c_str(), &list, &count), QZ_CANNOT_OPEN_FILE);
  // A value no scan would produce here, so the 0 expected below must have been written by the
  // call.
  count = 99;
  // This call takes two seconds because the list is empty. Both "none" and "sub" are missing, so
  // the creation has to cover the parent as well.
  EXPECT_EQ(ReadDirFile(dir.file("none/sub").c_str(), &list, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(fs::is_directory(dir.file("none/sub")));

  EXPECT_EQ(IsDir(dir.file("a").c_str()), 1);
  EXPECT_EQ(IsDir(dir.file("a/f1").c_str()), 0);
  EXPECT_EQ(IsDir(dir.file("missing").c_str()), 0);
  EXPECT_EQ(IsDir(nullptr), 0);
  // A link counts as what it points to.
  ASSERT_EQ(::symlink(dir.file("a").c_str(), dir.file("link-to-a").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("a/f1").c_str(), dir.file("link-to-f1").c_str()), 0);
  EXPECT_EQ(IsDir(dir.file("link-to-a").c_str()), 1);
  EXPECT_EQ(IsDir(dir.file("link-to-f1").c_str()), 0);
}

// Sets both access and modification time secondsAgo in the past.
void Age(const std::string& path, int secondsAgo) {
  struct timeval now;
  ::gettimeofday(&now, nullptr);
  // The first element is the access time and the second the modification time; the queue code
  // measures its grace period from the second.
  struct timeval times[2] = {{now.tv_sec - secondsAgo, 0}, {now.tv_sec - secondsAgo, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST(QueueErrorDirectory, CompletedAndStaleFilesAreMoved) {
  // One queue file each: its content, whose first byte is the writer's flag, its age, the expected
  // code and where it should end up.
  struct Case {
    const char* name;
    std::string content;
    int ageSeconds;
    std::uint32_t rc;
    const char* movedTo;  // "" when the file stays
  };
  // The ages lie on both sides of the 3600-second grace period: 600 stays in the queue, 7200 is
  // moved with ".werr" added. Both return the same code, so the test has to look at the files to
  // tell them apart. The empty file has no flag byte and stays.
  const Case cases[] = {
      {"done.qdf", "Tdata", 0, 0, "error/done.qdf"},
      {"writing.qdf", "Fdata", 600, QZ_ERROR_IGNORE_ERROR_CODE, ""},
      {"stale.qdf", "Fdata", 7200, QZ_ERROR_IGNORE_ERROR_CODE, "error/stale.qdf.werr"},
      {"empty.qdf", "", 0, QZ_CANNOT_READ_FILE, ""},
  };
  TempDir dir;
  fs::create_directory(dir.file("queue"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string("queue/") + c.name);
    WriteFile(path, c.content);
    // Must follow the write, which sets the modification time to now.
    Age(path, c.ageSeconds);
    EXPECT_EQ(MoveQueueFileToErrorDir(path.c_str()), c.rc);
    if (*c.movedTo) {
      EXPECT_FALSE(fs::exists(path));
      // Comparing the whole content shows that the flag byte, read before the copy, is not lost.
      EXPECT_EQ(ReadFile(dir.file(std::string("queue/") + c.movedTo)), c.content);
    } else {
      EXPECT_TRUE(fs::exists(path));
    }
  }
  EXPECT_TRUE(fs::is_directory(dir.file("queue/error")));
  EXPECT_EQ(MoveQueueFileToErrorDir(dir.file("queue/missing.qdf").c_str()), QZ_CANNOT_OPEN_FILE);
  // A FIFO named like a queue file is neither read (which would wait for a
  // writer for ever) nor moved.
  const std::string fifo = dir.file("queue/pipe_96162.qdf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The regular-file check comes before the first read, which gives the read error code and leaves
  // the FIFO in place.
  EXPECT_EQ(MoveQueueFileToErrorDir(fifo.c_str()), QZ_CANNOT_READ_FILE);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(WholeFiles, ReadAndWrite) {
  TempDir dir;
  // Starts at a wrong value, so the 5 checked below must come from the call.
  unsigned long len = 99;
  EXPECT_EQ(uWriteFileData(dir.file("a").c_str(), "hello", &len), 0u);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(ReadFile(dir.file("a")), "hello");

  char* data = nullptr;
  len = 0;
  ASSERT_EQ(uReadFileData(dir.file("a").c_str(), &data, &len), 0u);
  EXPECT_EQ(len, 5u);
  // Also proves the terminator, which is not counted in the length of 5.
  EXPECT_STREQ(data, "hello");
  VyFree(data);

  EXPECT_EQ(uWriteFileData(dir.file("empty").c_str(), "", &len), 0u);
  EXPECT_EQ(len, 0u);
  EXPECT_TRUE(fs::exists(dir.file("empty")));
  // Null data is treated as empty text, and the length output may be null as well.
  EXPECT_EQ(uWriteFileData(dir.file("null").c_str(), nullptr, nullptr), 0u);
  EXPECT_EQ(ReadFile(dir.file("null")), "");

  // A non-null start value shows that the output is cleared even when the file cannot be opened.
  // The pointer is never dereferenced.
  data = reinterpret_cast<char*>(1);
  EXPECT_NE(uReadFileData(dir.file("missing").c_str(), &data, &len), 0u);
  EXPECT_EQ(data, nullptr);
  // An empty file can be written but not read back: zero bytes read counts as a failure.
  EXPECT_EQ(uReadFileData(dir.file("empty").c_str(), &data, &len), QZ_CANNOT_READ_FILE);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(uWriteFileData(nullptr, "x", &len), QZ_CANNOT_CREATE_FILE);
  // Unlike the counter file, writing a file does not create a missing parent directory.
  EXPECT_EQ(uWriteFileData(dir.file("no/dir").c_str(), "x", &len), QZ_CANNOT_CREATE_FILE);
}

TEST(ServerFileHelpers, JobMarkersAndMergedServerFiles) {
  Installation inst;
  inst.Run([&] {
    // The directory part depends on the port, the last part on server, process and activity. The
    // test does not create the directory itself.
    const std::string marker = inst.file("home/schd/QID0/7001/0000001001_12_3");
    EXPECT_EQ(pushWorkingJob(7001, "0000001001", 12, 3), 0u);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(ReadFile(marker), "");
    EXPECT_EQ(popWorkingJob(7001, "0000001001", 12, 3), 0u);
    EXPECT_FALSE(fs::exists(marker));

    const std::string work = inst.file("work");
    fs::create_directory(work);
    WriteFile(work + "/form", "FORM");
    WriteFile(work + "/data", "DA");
    // The merge unpacks its inputs first, so they have to be compressed before they are passed in.
    ASSERT_EQ(file_compress((work + "/form").c_str(), (work + "/form.gz").c_str()), 0u);
    ASSERT_EQ(file_compress((work + "/data").c_str(), (work + "/data.gz").c_str()), 0u);
    ASSERT_EQ(MergeServerFile((work + "/form.gz").c_str(), (work + "/data.gz").c_str(),
                              (work + "/both.gz").c_str()),
              0u);
    ASSERT_EQ(file_uncompress((work + "/both.gz").c_str(), (work + "/both").c_str()), 0u);
    // The form's item comes first and the data's second, following the order of the input
    // arguments.
    const unsigned char golden[] = {0, 0, 0, 1, 0, 0, 0, 4, 'F', 'O', 'R', 'M',
                                    0, 0, 0, 1, 0, 0, 0, 2, 'D', 'A'};
    EXPECT_EQ(ReadFile(work + "/both"), std::string(golden, golden + sizeof golden));

    // The first input unpacks and the second is missing, so the call fails with a temporary file
    // already drawn, which is what the cleanup check below needs.
    EXPECT_NE(MergeServerFile((work + "/form.gz").c_str(), (work + "/missing.gz").c_str(),
                              (work + "/bad.gz").c_str()),
              0u);
    // Nothing of either call is left in the temporary directory.
    char tmp[QZ_TEMP_NAME_SIZE];
    GetServerTempPath(tmp);
    // The calls ran on this same thread, so their temporary files could only have been in this
    // bucket.
    EXPECT_TRUE(fs::is_empty(tmp));
  });
}

TEST(ServerFileHelpers, CounterFile) {
  TempDir dir;
  // Neither "new" nor "dir" exists, so the first call has to create both before the file.
  const std::string counter = dir.file("new/dir/counter");
  EXPECT_EQ(fnGenerateUniqueNumber(counter.c_str()), 1u);
  // The file holds the number the next call will return, one more than the one just handed out.
  EXPECT_EQ(ReadFile(counter), "2\n");
  EXPECT_EQ(fnGenerateUniqueNumber(counter.c_str()), 2u);
  EXPECT_EQ(ReadFile(counter), "3\n");
  // From 99 to 100 the text gains a digit, which checks that the rewritten file is exactly as long
  // as the new text.
  WriteFile(counter, "99\n");
  EXPECT_EQ(fnGenerateUniqueNumber(counter.c_str()), 99u);
  EXPECT_EQ(ReadFile(counter), "100\n");
  fs::create_directory(dir.file("isdir"));
  // A directory cannot be opened for writing, so the call reports failure as 0, a value the
  // successful calls above do not return.
  EXPECT_EQ(fnGenerateUniqueNumber(dir.file("isdir").c_str()), 0u);
}

TEST(ServerFileHelpers, TextChecksAndMappings) {
  // Covers complete sequences, a lead byte followed by a wrong byte, sequences cut off by the end
  // of the text, a continuation byte without a lead, and bytes that can never lead. Empty text
  // counts as valid.
  const std::pair<const char*, int> utf8[] = {
      {"plain", 1},          {"caf\xC3\xA9", 1},   {"\xC3\x41", 0},
      {"ab\xC3", 0},         {"\xE2\x82\xAC", 1},  {"\xE2\x82", 0},
      {"\xF0\x9F\x98\x80", 1}, {"\x80", 0},        {"\xFE", 0},
      {"\xFF", 0},           {"", 1},
  };
  for (const auto& [text, ok] : utf8) EXPECT_EQ(isUTF8(text), ok) << text;

  char* escaped = nullptr;
  ASSERT_EQ(uEncodingTags("a<b & \"c\" > 'd'", &escaped), 0u);
  // The single quotes come through unchanged; only the four characters named in the header are
  // replaced.
  EXPECT_STREQ(escaped, "a&lt;b &amp; &quot;c&quot; &gt; 'd'");
  VyFree(escaped);
  const std::string source = "x<y&\"z\"";
  ASSERT_EQ(uEncodingTags(source.c_str(), &escaped), 0u);
  // Each replacement adds its length minus one: 3 for '<', 4 for '&' and 5 for each of the two
  // quotes, so the 7 source characters become 24.
  EXPECT_EQ(std::strlen(escaped), source.size() + 3 + 4 + 2 * 5);
  VyFree(escaped);
  // An impossible pointer as a marker: if the call stored anything for empty text, even null, the
  // comparison below would fail.
  escaped = reinterpret_cast<char*>(1);
  EXPECT_EQ(uEncodingTags("", &escaped), 0u);
  EXPECT_EQ(escaped, reinterpret_cast<char*>(1));

  const std::pair<char, char> states[] = {{'E', 'P'}, {'O', 'P'}, {'P', 'O'},
                                          {'R', 'O'}, {'S', 'O'}, {'T', 'T'}};
  for (const auto& [state, env] : states) {
    char out = 0;
    EXPECT_EQ(GetEnvironmentType(state, &out), 0u);
    EXPECT_EQ(out, env) << state;
  }
  // The marker must still be there after the refused state, which shows that the output is written
  // only for known states.
  char out = '?';
  EXPECT_EQ(GetEnvironmentType('X', &out), QZ_INVALID_VALUE);
  EXPECT_EQ(out, '?');
}

}  // namespace
