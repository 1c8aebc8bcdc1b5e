/*
 * Runs the key-file functions against real files in temporary directories: reading, creating,
 * completing an existing file, refusing a start, and finding the path a process uses. Most inputs
 * are written with an explicit mode, since permissions decide acceptance as much as content does.
 * Tests that read a file directly pass its path and leave process-wide state alone. Tests that
 * depend on the path chosen for the process, or on keys already loaded, run in a child process or
 * reset the choice before they end.
 */
#include "common/runtime/cipher_keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/runtime/qzchild_testutil.h"
#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

// The file name is fixed, so a second call with the same directory works on the same path; tests
// that need independent files take a new TempDir.
std::string WriteKeyFile(const qztest::TempDir& dir, const std::string& text, mode_t mode) {
  std::string path = dir.file("qzcipher.key");
  qztest::WriteFile(path, text);
  // chmod sets the mode exactly, while a mode given when a file is created is reduced by the
  // umask. Cases such as 0640 and 0604 depend on the exact bits.
  EXPECT_EQ(chmod(path.c_str(), mode), 0);
  return path;
}

}  // namespace

// There are no keys in the code: without a file, or with a file that lacks
// a key, there are none, and the reason names the file.
TEST(CipherKeys, AbsentFileOrAbsentKeyGivesNoKeys) {
  qztest::TempDir dir;
  struct Case {
    const char* text;  // null: no file
    // When both keys are absent, the STRINGKEY is the one reported, as the case holding just a
    // remark shows.
    const char* why;
  } cases[] = {
      {nullptr, "is missing"},
      {"[Cipher]\n; nothing\n", "lacks the STRINGKEY"},
      {"[Cipher]\nSTRINGKEY=00112233445566778899AABBCCDDEEFF\n", "lacks the LOGINKEY"},
      {"[Cipher]\nLOGINKEY=00112233445566778899AABBCCDDEEFF\n", "lacks the STRINGKEY"},
  };
  for (const Case& c : cases) {
    // For a null text the path stays on a name with no file behind it; otherwise WriteKeyFile's
    // path replaces it.
    std::string path = dir.file("none.key");
    unlink(path.c_str());
    if (c.text != nullptr) path = WriteKeyFile(dir, c.text, 0600);
    QZCipherKeys k;
    // The filler makes the zero comparison below meaningful: the reader itself must clear the
    // struct on failure, even when one good key was already in the file.
    std::memset(&k, 0x55, sizeof k);
    std::string why;
    EXPECT_EQ(QZReadCipherKeyFile(path.c_str(), &k, &why), QZ_ERROR_CIPHER_FAILURE) << why;
    EXPECT_EQ(why, "cipher key file " + path + " " + c.why);
    const QZCipherKeys zero{};
    EXPECT_EQ(std::memcmp(&k, &zero, sizeof k), 0) << "nothing of the file is kept";
  }
}

// A new installation's key file: mode 0600, all three keys fresh from the
// random source, readable by the reader; an existing file is never overwritten.
TEST(CipherKeys, CreatedFilesHoldFreshKeysAndAreNeverOverwritten) {
  qztest::TempDir dir;
  // Two files are made so that their keys can be compared; a fixed or repeated key would show up
  // as equal.
  const std::string a = dir.file("a.key"), b = dir.file("b.key");
  ASSERT_EQ(QZCreateCipherKeyFile(a.c_str()), 0u);
  ASSERT_EQ(QZCreateCipherKeyFile(b.c_str()), 0u);
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  QZCipherKeys ka, kb;
  ASSERT_EQ(QZReadCipherKeyFile(a.c_str(), &ka), 0u);
  ASSERT_EQ(QZReadCipherKeyFile(b.c_str(), &kb), 0u);
  EXPECT_NE(std::string(ka.szStringKey), std::string(kb.szStringKey));
  EXPECT_NE(std::memcmp(ka.abLoginKey, kb.abLoginKey, 16), 0);
  // The flags are asserted first, because the comparison of the key bytes means nothing unless
  // both files supplied the key.
  ASSERT_TRUE(ka.bHasLinkKey && kb.bHasLinkKey);
  EXPECT_NE(std::memcmp(ka.abLinkKey, kb.abLinkKey, 6), 0);
  ASSERT_TRUE(ka.bHasLinkMacKey && kb.bHasLinkMacKey);
  EXPECT_NE(std::memcmp(ka.abLinkMacKey, kb.abLinkMacKey, 32), 0);
  ASSERT_TRUE(ka.bHasProcFileKey && kb.bHasProcFileKey);
  // Finding no character outside A to Z, together with the length of 14, pins the form of this
  // key.
  EXPECT_EQ(std::string(ka.szProcFileKey).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  EXPECT_EQ(std::strlen(ka.szProcFileKey), 14u);
  EXPECT_NE(std::string(ka.szProcFileKey), std::string(kb.szProcFileKey));
  // The string key is held as 32 hex characters of text; its first 16 must not all be the digit
  // zero.
  EXPECT_NE(std::string(ka.szStringKey).substr(0, 16), std::string(32 - 16, '0'));
  const std::string before = qztest::ReadFile(a);
  // The content is compared as well as the result, since a refusal that had already truncated the
  // file would still lose the keys.
  EXPECT_EQ(QZCreateCipherKeyFile(a.c_str()), QZ_CANNOT_CREATE_FILE);
  EXPECT_EQ(qztest::ReadFile(a), before);
}

// The set-up of every installation: a missing file is made whole; a file of
// an older set-up gets the link keys it lacks and keeps its other keys; an
// unusable file is left alone.
TEST(CipherKeys, InstallingCompletesOlderFilesAndLeavesBadOnesAlone) {
  const std::string s = "STRINGKEY=00112233445566778899AABBCCDDEEFF\n";
  const std::string l = "LOGINKEY=FFEEDDCCBBAA99887766554433221100\n";
  // Whatever is added after this text must first start a new line, or the next key name would run
  // on from 0E0F and spoil both entries.
  const std::string k = "LINKKEY=0A0B0C0D0E0F";  // no line end at the end
  struct Case {
    const char* name;
    std::string text;  // "" : no file
    mode_t mode;
    std::uint32_t rc;
  } cases[] = {
      {"missing", "", 0600, 0},
      {"string and login keys", "[Cipher]\n" + s + l, 0600, 0},
      {"without the signing key", "[Cipher]\n" + s + l + k, 0600, 0},
      {"complete", "[Cipher]\n" + s + l + k + "\nLINKMACKEY=" + std::string(64, 'A') + "\n", 0600, 0},
      {"open to others", "[Cipher]\n" + s + l, 0644, QZ_ERROR_CIPHER_FAILURE},
      {"malformed", "[Cipher]\n" + s + "LOGINKEY=12\n", 0600, QZ_ERROR_CIPHER_FAILURE},
      {"lower-case process-file key", "[Cipher]\n" + s + l + "PROCFILEKEY=abcdefghijklmn\n", 0600,
       QZ_ERROR_CIPHER_FAILURE},
      {"short process-file key", "[Cipher]\n" + s + l + "PROCFILEKEY=ABC\n", 0600, QZ_ERROR_CIPHER_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case keeps the "missing" case from finding a file left by an
    // earlier one.
    qztest::TempDir dir;
    const std::string path = c.text.empty() ? dir.file("qzcipher.key") : WriteKeyFile(dir, c.text, c.mode);
    std::string why;
    EXPECT_EQ(QZInstallCipherKeyFile(path.c_str(), &why), c.rc) << why;
    if (c.rc != 0) {
      EXPECT_EQ(qztest::ReadFile(path), c.text);
      EXPECT_NE(why.find(path), std::string::npos) << why;
      continue;
    }
    QZCipherKeys keys;
    ASSERT_EQ(QZReadCipherKeyFile(path.c_str(), &keys), 0u);
    EXPECT_TRUE(keys.bHasLinkKey);
    EXPECT_TRUE(keys.bHasLinkMacKey);
    // None of the accepted texts has a PROCFILEKEY line, not even the one named complete, yet the
    // key must be there after installing.
    EXPECT_TRUE(keys.bHasProcFileKey);
    const std::string after = qztest::ReadFile(path);
    if (!c.text.empty()) {
      // Comparing just the front part allows additions at the end but no change to what was there.
      EXPECT_EQ(after.substr(0, c.text.size()), c.text) << "the older keys stay as they were";
      // "STRINGKEY=" takes 10 characters, so the 32 digits of the key start at offset 10.
      EXPECT_EQ(std::string(keys.szStringKey), s.substr(10, 32));
    }
    // Done once: a second run changes nothing.
    EXPECT_EQ(QZInstallCipherKeyFile(path.c_str()), 0u);
    EXPECT_EQ(qztest::ReadFile(path), after);
  }
}

// A server refuses to start without a usable key file, with one line that
// names the program and the file.
TEST(CipherKeys, ServersRequireAUsableKeyFile) {
  qztest::TempDir dir;
  const std::string path = dir.file("qzcipher.key");
  // The chosen path is process-wide, so it is set in a child. The second call must succeed once
  // the file exists: an earlier failure in the same process must not stick.
  std::string out = qztest::InChild([&] {
    QZSetCipherKeyFile(path.c_str());
    std::string seen = std::to_string(QZRequireCipherKeys("qzserd"));
    QZCreateCipherKeyFile(path.c_str());
    return seen + "|" + std::to_string(QZRequireCipherKeys("qzserd"));
  });
  EXPECT_EQ(out, "8602|0");
  std::string err = qztest::InChild([&] {
    // The first child created the file in the shared directory, so it has to go before the refusal
    // can be seen again.
    unlink(path.c_str());
    QZSetCipherKeyFile(path.c_str());
    // Standard error into a pipe, read back.
    int fds[2];
    if (pipe(fds) != 0) return std::string("pipe");
    dup2(fds[1], 2);
    close(fds[1]);
    QZRequireCipherKeys("qzserd");
    // The last write end must be closed before reading; if nothing had been written, read would
    // otherwise wait forever instead of reporting the end.
    close(2);
    char buf[512] = "";
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    // A failed read returns -1, which as a length would become a huge number, so it counts as
    // zero.
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  });
  EXPECT_EQ(err, "qzserd: cipher key file " + path +
                     " is missing; the installation creates it with the keys of this installation; not started\n");
}

// Shows what the reader tolerates: CRLF line ends, blanks around the name and the equals sign, key
// names in any case, and lower-case hex digits.
TEST(CipherKeys, ProtectedFileSuppliesBothKeys) {
  qztest::TempDir dir;
  std::string path = WriteKeyFile(dir,
                                  "[Cipher]\r\n StringKey = 00112233445566778899AABBCCDDEEFF\r\n"
                                  "loginkey=0102030405060708090a0b0c0d0e0f10\n",
                                  0600);
  QZCipherKeys k;
  ASSERT_EQ(QZReadCipherKeyFile(path.c_str(), &k), 0u);
  EXPECT_STREQ(k.szStringKey, "00112233445566778899AABBCCDDEEFF");
  // The login key is decoded to bytes, so 0a becomes 10 and the final 10 becomes 16, whereas the
  // string key stays text.
  const unsigned char login[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(std::memcmp(k.abLoginKey, login, 16), 0);
  EXPECT_FALSE(k.bHasLinkKey) << "the link key has no default";
}

TEST(CipherKeys, LinkKeyOnlyFromTheFile) {
  qztest::TempDir dir;
  QZCipherKeys none;
  EXPECT_EQ(QZReadCipherKeyFile(dir.file("none.key").c_str(), &none), QZ_ERROR_CIPHER_FAILURE);
  EXPECT_FALSE(none.bHasLinkKey);
  {
    // A link key alone is no installation's key file.
    qztest::TempDir d;
    QZCipherKeys alone;
    EXPECT_EQ(QZReadCipherKeyFile(WriteKeyFile(d, "[Cipher]\nLinkKey=a1B2c3D4e5F6\n", 0600).c_str(), &alone),
              QZ_ERROR_CIPHER_FAILURE);
  }
  std::string path = WriteKeyFile(dir,
                                  "[Cipher]\nSTRINGKEY=00112233445566778899AABBCCDDEEFF\n"
                                  "LOGINKEY=0102030405060708090a0b0c0d0e0f10\nLinkKey=a1B2c3D4e5F6\n",
                                  0600);
  QZCipherKeys k;
  ASSERT_EQ(QZReadCipherKeyFile(path.c_str(), &k), 0u);
  ASSERT_TRUE(k.bHasLinkKey);
  const unsigned char link[6] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};
  EXPECT_EQ(std::memcmp(k.abLinkKey, link, 6), 0);
  EXPECT_FALSE(k.bHasLinkMacKey);  // a file made before the signing key existed
  // In turn: 10 digits, 14 digits, a g among 12, then a signing key of 32 digits instead of 64,
  // and one of 64 ending in G.
  for (const char* bad : {"LINKKEY=a1b2c3d4e5\n", "LINKKEY=a1b2c3d4e5f6a7\n", "LINKKEY=a1b2c3d4e5fg\n",
                          "LINKMACKEY=00112233445566778899AABBCCDDEEFF\n",
                          "LINKMACKEY=00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFG\n"}) {
    qztest::TempDir d;
    QZCipherKeys b;
    // Both required keys are present and well formed, so the refusal can come only from the
    // appended line.
    const std::string text = std::string("[Cipher]\nSTRINGKEY=00112233445566778899AABBCCDDEEFF\n"
                                         "LOGINKEY=0102030405060708090a0b0c0d0e0f10\n") + bad;
    EXPECT_EQ(QZReadCipherKeyFile(WriteKeyFile(d, text.c_str(), 0600).c_str(), &b), QZ_ERROR_CIPHER_FAILURE) << bad;
  }
}

TEST(CipherKeys, RefusesUnsafeOrMalformedFiles) {
  struct Case {
    const char* text;
    // These texts have no [Cipher] heading, but that is not why they fail: the next test reads
    // such a file successfully with mode 0600.
    mode_t mode;
  } cases[] = {
      {"STRINGKEY=00112233445566778899AABBCCDDEEFF\nLOGINKEY=0102030405060708090a0b0c0d0e0f10\n", 0640},  // group
      {"STRINGKEY=00112233445566778899AABBCCDDEEFF\nLOGINKEY=0102030405060708090a0b0c0d0e0f10\n", 0604},  // others
      {"STRINGKEY=00112233445566778899AABBCCDDEEF\nLOGINKEY=0102030405060708090a0b0c0d0e0f10\n", 0600},  // 31 digits
      {"STRINGKEY=00112233445566778899AABBCCDDEEFF\nLOGINKEY=0102030405060708090a0b0c0d0e0fXY\n", 0600},  // not hex
  };
  for (const auto& k : cases) {
    qztest::TempDir dir;
    std::string path = WriteKeyFile(dir, k.text, k.mode);
    QZCipherKeys keys;
    EXPECT_EQ(QZReadCipherKeyFile(path.c_str(), &keys), QZ_ERROR_CIPHER_FAILURE) << k.text << k.mode;
  }
  qztest::TempDir dir;
  // A directory in place of the file.
  ASSERT_EQ(mkdir(dir.file("d.key").c_str(), 0700), 0);
  // Mode 0700 gives group and others nothing, so the refusal is not about permissions.
  QZCipherKeys keys;
  EXPECT_EQ(QZReadCipherKeyFile(dir.file("d.key").c_str(), &keys), QZ_ERROR_CIPHER_FAILURE);
}

TEST(CipherKeys, ProcessKeysComeFromTheProgramDirectory) {
  qztest::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("dat").c_str(), 0700), 0);
  const std::string key = dir.path() + "/dat/qzcipher.key";
  qztest::WriteFile(key, "STRINGKEY=ffeeddccbbaa99887766554433221100\nLOGINKEY=0102030405060708090a0b0c0d0e0f10\n");
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  // The program directory is settled once per process: look in a child.
  std::string seen = qztest::InChild([&] {
    // The value ends in a slash, yet the expected path has a single one before dat, so joining
    // must not double it.
    setenv("CORVANE", (dir.path() + "/").c_str(), 1);
    QZCipherKeys k;
    // The key text is read only when the last + runs, after QZGetCipherKeys has filled k.
    std::string out = QZCipherKeyFilePath() + "|" + std::to_string(QZGetCipherKeys(&k)) + "|" + k.szStringKey;
    chmod(key.c_str(), 0644);
    // Makes the next call look at the file again; with mode 0644 the result changes from 0 to
    // 8602.
    QZReloadCipherKeys();
    return out + "|" + std::to_string(QZGetCipherKeys(&k));
  });
  EXPECT_EQ(seen, key + "|0|ffeeddccbbaa99887766554433221100|8602");
}

// Mode 0400 is accepted too, so the owner needs no write permission, and the mixed case of the
// string key is kept as written.
TEST(CipherKeys, AnotherKeyFileForTheProcess) {
  qztest::TempDir dir;
  std::string path = WriteKeyFile(
      dir, "STRINGKEY=0123456789abcdef0123456789ABCDEF\nLOGINKEY=0102030405060708090a0b0c0d0e0f10\n", 0400);
  QZSetCipherKeyFile(path.c_str());
  EXPECT_EQ(QZCipherKeyFilePath(), path);
  QZCipherKeys k;
  EXPECT_EQ(QZGetCipherKeys(&k), 0u);
  EXPECT_STREQ(k.szStringKey, "0123456789abcdef0123456789ABCDEF");
  // This test runs in the test process itself, so its path must not stay in force for later tests.
  QZSetCipherKeyFile(nullptr);
}
