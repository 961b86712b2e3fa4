// The settings store against a real settings file: every case starts from a
// file of its own and checks the bytes the private-profile functions leave.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dialog/options_dialog.h"
#include "filter/module.h"
#include "settings/escape.h"
#include "settings/store.h"
#include "tests/common/file_age.h"
#include "tests/common/filter_loader.h"

namespace {

using namespace std::string_literals;

// Checks the settings store against real settings files, comparing the bytes left on disk or the
// values the Windows private-profile functions give for the same file. The store calls take no
// path: StoreTest's SetUp deletes the test's own file and points the store at that path before the
// test body runs. A test then usually writes starting bytes, calls the store and reads the file
// back with plain stdio, past the store. The two table tests that compare readers switch the store
// to a separate file per case, which has to happen before the reading object is built. The
// deletion test needs a second thread, because the message box blocks the thread that shows it.
const char kDefault44100Stereo[] = "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2";

// The file as the factory installation writes it into an empty store.
const char kFactoryFile[] =
    "[Presets2]\r\n"
    "Item1=44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2\xA7" "128 Kbps Stereo (Fast / FM Radio)\xA7"
    "128 Kbps is the internet MP3 'standard' for music and is comparable to FM radio broadcast.\r\n"
    "Item2=44100,2,20129,0,70,160000,0,0,0,0,1,0,0,0,0,0,44100,2\xA7" "160 Kbps Stereo (Fast)\xA7"
    "160 Kbps is slightly higher quality than the internet MP3 'standard'.  Use this if saving at 128 kbps still "
    "sounds bad in parts.\r\n"
    "Item3=44100,2,21000,0,70,192000,0,0,0,0,1,0,0,0,0,0,44100,2\xA7" "192 Kbps Stereo (Fast)\xA7"
    "192 kbps will sound near CD quality for most music.  It is much higher than the internet MP3 'standard'.\r\n"
    "Item4=44100,2,22050,0,70,256000,0,0,0,0,1,0,0,0,0,0,44100,2\xA7" "256 Kbps Stereo (Fast / CD)\xA7"
    "256 Kbps is nearly indistiguishable from CD, but only compresses at 5.5:1.\r\n"
    "Item5=44100,1,16370,0,50,80000,0,0,0,1,1,0,0,0,0,0,44100,1\xA7" "80 Kbps Mono (Fast / FM Radio)\xA7"
    "80 Kbps is good for music and is comparable to FM radio broadcast quality.\r\n"
    "Item6=44100,1,22050,0,50,128000,0,0,0,1,1,0,0,0,0,0,44100,1\xA7" "128 Kbps Mono (Fast / CD)\xA7"
    "128 Kbps is nearly indistiguishable from CD, but only compresses at 5.5:1.\r\n"
    "Item7=44100,2,20000,1,100,256000,0,0,0,0,1,0,0,0,0,0,44100,2\xA7VBR - High Quality Stereo\xA7"
    "VBR at 100 usually averages about 200-240 Kbps but usually sounds indistinguishable from CD.\r\n"
    "Item8=44100,2,16500,1,50,256000,0,0,0,0,1,0,0,0,0,0,44100,2\xA7VBR - Medium Quality Stereo\xA7"
    "VBR at 50 usually averages about 100-140 Kbps but sounds nearly CD quality!\r\n"
    "Item9=44100,1,8000,0,70,32000,0,0,0,1,1,0,0,0,0,0,22050,1\xA7" "32 Kbps for Voice\xA7"
    "32 Kbps works very well with all vocal material, and provides a very high compression ratio, and can easily "
    "be played in real time over a 56K modem connection.\r\n"
    "Item10=44100,1,9000,0,70,40000,0,0,0,1,1,0,0,0,0,0,22050,1\xA7" "40 Kbps (AM Radio Quality)\xA7"
    "40 Kbps has an upper frequency limit of about 9KHz, which is very close to AM radio.\r\n"
    "Item11=44100,1,20000,1,100,128000,0,0,0,1,1,0,0,0,0,0,44100,1\xA7VBR - High Quality Mono\xA7"
    "VBR at 100 usually averages about 100-120 Kbps but usually sounds indistinguishable from CD quality.\r\n"
    "Item12=44100,1,17000,1,50,128000,0,0,0,1,1,0,0,0,0,0,44100,1\xA7VBR - Medium Quality Mono\xA7"
    "VBR at 50 usually averages about 50-10 Kbps but sounds nearly CD quality!\r\n"
    "Init=3\r\n";

// Makes file bytes readable in a failure message. It is applied to both sides of a comparison, so
// 0xA7 shows as \xA7 and a carriage return as \x0D instead of upsetting the terminal.
std::string Printable(const std::string& s) {
  std::string out;
  char hex[8];
  // Taking the bytes as unsigned char keeps those from 0x80 up positive: 0xA7 formats as two
  // digits, where a signed char would be widened to FFFFFFA7 and be cut by the small buffer.
  for (unsigned char c : s) {
    // A line feed is shown as an escape and also breaks the line, so that gtest can show a long
    // file's difference line by line.
    if (c == '\n') {
      out += "\\n\n";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Turns a record back into its comma-separated text, so that tests compare all stored fields in
// one string. The settings key is not in that text and is checked separately.
std::string Format(const EncoderSettings& settings) {
  char buffer[kConfigBufferSize];
  FormatConfiguration(settings, buffer);
  return buffer;
}

// Goes the other way from Format. The parser's result is not looked at, so damaged text simply
// gives whatever fields it yields.
EncoderSettings Parsed(const char* text) {
  EncoderSettings settings;
  ParseConfiguration(text, &settings);
  return settings;
}

// A settings file of the test's own, empty or with the given bytes.
class StoreTest : public ::testing::Test {
 protected:
  // The test's name makes the path, so two tests of this fixture never share a file. The deletion
  // removes what an earlier run left, and the store is pointed at the path last; a test that
  // writes nothing therefore starts with no file at all.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = zebtest::ScratchPath(std::string(info->name()) + ".ini");
    DeleteFileA(path_.c_str());
    SetSettingsFilePath(path_.c_str());
  }

  // Replaces the whole file behind the store's back, as another process would.
  void WriteFile(const std::string& bytes) const { WriteFileAt(path_, bytes); }

  // Binary mode keeps "\r\n" and lone control bytes exactly as given. The ASSERT leaves only this
  // helper when the file cannot be opened, not the test that called it.
  static void WriteFileAt(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  // Reads the disk directly, without the store or the profile functions. A missing file gives an
  // empty string, so expecting "" holds for both an absent and an empty file.
  std::string FileBytes() const {
    std::string bytes;
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (f == nullptr) return bytes;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    std::fclose(f);
    return bytes;
  }

  // The file of one case of a table (none when exists is false), an hour
  // old: the parse is then kept between calls instead of made for every key,
  // which huge files would make slow. Each case has a file of its own, so
  // that no parse of an earlier case of the same time is taken for it.
  std::string CaseFile(int index, const std::string& bytes, bool exists) const {
    // Index 3 gives "<test>.ini-3.ini". The caller still has to point the store at the returned
    // path and delete the file afterwards.
    const std::string path = path_ + "-" + std::to_string(index) + ".ini";
    // Done for existing and missing cases alike: for a case without a file, a leftover of an
    // earlier run would otherwise be read.
    DeleteFileA(path.c_str());
    if (exists) {
      WriteFileAt(path, bytes);
      // EXPECT is used because gtest's ASSERT macros need a function that returns void, and this
      // one returns the path.
      EXPECT_TRUE(zebtest::MakeHourOld(path)) << path;
    }
    return path;
  }

  // Looks at the fixture's own path only. A test that has moved the store to a case file or
  // another folder cannot use it to check that file.
  void ExpectFile(const std::string& expected) const {
    EXPECT_EQ(Printable(FileBytes()), Printable(expected)) << "settings file " << path_;
  }

  // The file the store works on unless the test points it elsewhere. SetUp fills it before each
  // test body.
  std::string path_;
};

// A Configurations section with n distinct entries Key1..Keyn.
std::string FullConfigurations(int n) {
  std::string file = "[Configurations]\r\n";
  // The key number is also the first field, which makes the entries distinct: Key3 holds
  // "3,2,15500,...". A test can thus find entry 998 by registering "998,2,15500,...", and none
  // equals the 44100 default.
  for (int key = 1; key <= n; ++key)
    file += "Key" + std::to_string(key) + "=" + std::to_string(key) + ",2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2\r\n";
  return file;
}

// ---- one reading of a section against a read of each key ----

// Every numbered key of a section read both ways, at the store's buffer size
// and at one that cuts nearly every value (and a quoted one differently).
void ExpectSameReadings(const std::string& what, const std::string& path, const char* section, const char* prefix,
                        int32_t count, size_t storeBuffer, bool whole) {
  // The section object is given no path and reads the store's current file, while the comparison
  // below names its path outright. The caller must have set the store to that same path, or two
  // different files are compared.
  const NumberedSection reading(section, prefix, count);
  // When the section cannot be read whole, only this flag changes: the loops below still demand
  // the same values from Read as from single-key reads.
  EXPECT_EQ(reading.whole(), whole) << what << ": [" << section << "] read whole";
  // A buffer of 9 holds eight characters and the terminator, so cutting is tried on short values
  // too, and both the returned length and the text must agree.
  for (size_t capacity : {storeBuffer, size_t{9}}) {
    std::vector<char> single(capacity), fromSection(capacity);
    for (int32_t n = 1; n <= count; ++n) {
      const std::string name = prefix + std::to_string(n);
      // Both buffers start without a zero byte. An empty or cut value compares equal only if the
      // reader wrote its own terminator, and nothing of the previous key's value can pass for a
      // result.
      std::fill(single.begin(), single.end(), '\x55');
      std::fill(fromSection.begin(), fromSection.end(), '\x55');
      // The reference result: an absent key gives the empty default and length 0, and the length
      // returned for a value leaves out the terminator.
      const DWORD length = GetPrivateProfileStringA(section, name.c_str(), "", single.data(),
                                                    static_cast<DWORD>(capacity), path.c_str());
      EXPECT_EQ(reading.Read(n, fromSection.data(), capacity), static_cast<size_t>(length))
          << what << ": " << name << ", buffer " << capacity;
      EXPECT_EQ(Printable(fromSection.data()), Printable(single.data()))
          << what << ": " << name << ", buffer " << capacity;
    }
  }
}

// Writes the little-endian byte order mark and then each character followed by a zero byte: "K"
// becomes 4B 00. This is right for ASCII input only, since a byte from 0x80 up would need a real
// conversion.
std::string Utf16(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// Bytes from a small alphabet of the file's structure, so that brackets,
// equals signs, quotes and key names meet in every order.
const char kSectionAlphabet[] = "Key1234567890Item=[]\r\n \t\"';\x1A\x00" "Configurations";
std::string Scrambled(size_t size, uint32_t seed, const char* alphabet = kSectionAlphabet,
                      size_t letters = sizeof kSectionAlphabet - 1) {
  // The same size, seed and alphabet give the same bytes, so a failure can be repeated. The length
  // is passed along because the default alphabet has a null byte inside, where a string function
  // would stop; the default leaves out the literal's own terminator.
  std::string bytes;
  for (size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps by definition, so the sequence is the same everywhere. The letter
    // comes from the upper half of the seed, as the low bits of such a generator repeat after few
    // steps.
    seed = seed * 1664525u + 1013904223u;
    bytes += alphabet[(seed >> 16) % letters];
  }
  return bytes;
}

std::string Repeated(size_t n, char c) { return std::string(n, c); }

TEST_F(StoreTest, SectionReadingMatchesSingleKeyReads) {
  std::string quoted = "[Configurations]\r\n";
  // Five to nine letters are 7 to 11 characters with their quotes. They lie on both sides of the
  // eight characters the small buffer holds, whether the quotes are counted or not.
  for (int n = 5; n <= 9; ++n)
    quoted += "Key" + std::to_string(n) + "=\"" + Repeated(static_cast<size_t>(n), 'q') + "\"\r\n";
  // Unpaired, mixed and nested quotes come first, then lengths at the limits. Key14 to Key16 hold
  // 253 to 255 letters, 255 to 257 with quotes, around the 255 characters a configuration read
  // keeps. Item1 and Item2 hold 765 and 766, 767 and 768 with quotes, around the 766 of a preset
  // entry.
  quoted += "Key1=\"q\"\r\nKey2='q'\r\nKey3=\"open\r\nKey4=\"\"\r\nKey10=\"\r\nKey11=\"a\"b\"\r\nKey12='mixed\"\r\n"
            "Key13=  \"  spaced  \"  \r\nKey14=\"" + Repeated(253, 'x') + "\"\r\nKey15=\"" + Repeated(254, 'x') +
            "\"\r\nKey16=\"" + Repeated(255, 'x') + "\"\r\n[Presets2]\r\nItem1=\"" + Repeated(765, 'p') +
            "\"\r\nItem2=\"" + Repeated(766, 'p') + "\"\r\nItem3=\"\xA7name\xA7\"\r\n";

  std::string overlong = "[Configurations]\r\n";
  // Used for both sections: 254 to 256 surround the configuration limit and 765 to 767 the preset
  // limit. Numbers follow the order of the list, so Key3 has 254 characters and Item8 has 766.
  const size_t lengths[] = {0, 1, 254, 255, 256, 300, 765, 766, 767, 800, 100000};
  int key = 1;
  for (size_t length : lengths) overlong += "Key" + std::to_string(key++) + "=" + Repeated(length, 'v') + "\r\n";
  // A name far longer than any key, starting like one, and a long line without an equals sign:
  // neither may be taken for a numbered key or disturb the section after it.
  overlong += "Key20" + Repeated(300, 'x') + "=overlong name\r\n" + Repeated(200000, 'n') + "\r\n[Presets2]\r\n";
  key = 1;
  for (size_t length : lengths) overlong += "Item" + std::to_string(key++) + "=" + Repeated(length, 'w') + "\r\n";

  // Each possible key is present, and a second Key500 with a value of 1 MiB follows. The first
  // Key500 has to win, so the large value is passed over but still has to be scanned.
  std::string huge = FullConfigurations(kMaxSettingsKey) + "Key500=" + Repeated(1 << 20, 'h') + "\r\n[Other]\r\n";
  for (int line = 0; line < 20000; ++line) huge += "Line" + std::to_string(line) + "=" + Repeated(90, 'o') + "\r\n";
  huge += "[Presets2]\r\n";
  // Written from the highest number down, so that a reader which expects ascending order fails.
  // The longest value, Item127's, is 7 + 1 + 3 + 1 + 750 = 762 characters and still fits a preset
  // entry's 766.
  for (int n = kMaxPresetNumber; n >= 1; --n)
    huge += "Item" + std::to_string(n) + "=44100,2\xA7" + std::to_string(n) + "\xA7" + Repeated(750, 'd') + "\r\n";

  // The two last flags say whether each section is expected to be readable in one go. They are
  // separate because one odd key name spoils only its own section: the UTF-8 case is false for the
  // configurations and true for the presets.
  struct Case {
    std::string what;
    std::string bytes;  // empty with exists false: no file at all
    bool exists;
    bool configurationsWhole;
    bool presetsWhole;
  } cases[] = {
      {"missing file", "", false, true, true},
      {"empty file", "", true, true, true},
      {"damaged",
       std::string("garbage before any section\r\nKey1=outside\r\n[Configurations\r\nKey2=unclosed header\r\n"
                   "[Configurations]junk\r\nKey3\r\nKey3=after a line without equals\r\n=no name\r\n") +
           "Key4=a\0b\r\nKe\0y5=nul in name\r\nKey6\0=nul after name\r\n"s +
           "Key7=lone CR\rKey8=after lone CR\nKey9=\x1A\r\n\x01\x02\x03\r\nKey10=\xFF\xFE\r\n;Key11=comment\r\n"
           "Key12=x=y=z\r\n[]\r\nKey13=empty section name\r\n[Configurations]\r\nKey14=second section\r\n"
           "Key1=second\r\n[Presets2]\r\nItem1\r\nItem1=x\xA7y\xA7z\r\nItem2=\"quoted\xA7n\xA7\"\r\n"
           "Key15=no line end at the end",
       true, true, true},
      {"duplicated and mixed case",
       "[configurations]\r\nkey1=lower\r\nKEY1=upper\r\nKey1=mixed\r\nkEy2=b\r\nKey2=c\r\n[CONFIGURATIONS]\r\n"
       "Key3=later section\r\n[presets2]\r\nITEM1=i\r\nitem1=j\r\nIteM127=last\r\nItem128=beyond\r\n"
       "[Presets2]\r\nItem2=second section\r\n",
       true, true, true},
      {"spaced",
       "  [Configurations]  \r\n  Key1  =  spaced value  \r\n\tKey2\t=\t\ttabbed\t\r\nKey3 = \r\nKey 4=x\r\n"
       " Key5=\x1A z \x1A\r\nKey6=\xA0nbsp\xA0\r\n\r\n\r\n   \r\nKey7=after blank lines\r\n[ Presets2 ]\r\n"
       "Item1=in spaced brackets\r\n[Presets2]\r\n  Item2 = spaced preset \xA7 n \xA7 d  \r\n",
       true, true, true},
      {"quotes", quoted, true, true, true},
      {"overlong lines and values", overlong, true, true, true},
      {"huge", huge, true, true, true},
      {"every byte in values",
       [] {
         std::string file = "[Configurations]\r\n";
         // The byte's value is the key number, so 0x20 gives "Key32=a z". The letters around it
         // keep a blank or control byte from being trimmed at the value's ends, and the int
         // counter can reach 0x100 and end the loop.
         for (int b = 0x20; b < 0x100; ++b) file += "Key" + std::to_string(b) + "=a" + std::string(1, static_cast<char>(b)) + "z\r\n";
         return file;
       }(),
       true, true, true},
      // The conversion to bytes would make these names plain ASCII.
      {"UTF-8 with names beyond ASCII",
       "\xEF\xBB\xBF[Configurations]\r\n\xEF\xBC\xAB" "ey1=fullwidth\r\nKey1=plain\r\n\xE2\x84\xAA" "ey2=kelvin\r\n"
       "Key2=\xE2\x82\xAC euro \xE4\xB8\x80 cjk\r\n[Presets2]\r\nItem1=\xC2\xA7name\xC2\xA7\r\n",
       true, false, true},
      {"UTF-16", Utf16("[Configurations]\r\nKey1=wide\r\nKEY2=\"wide quoted\"\r\n[Presets2]\r\nItem1=p\r\n"), true, true,
       true},
      {"a name beyond ASCII in the code page", "[Configurations]\r\n\xDDtem3=x\r\nKey1=a\r\n[Presets2]\r\nItem1=b\r\n",
       true, false, true},
      {"scrambled", "[Configurations]\r\n" + Scrambled(200000, 1) + "\r\n[Presets2]\r\n" + Scrambled(200000, 2), true,
       true, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string path = CaseFile(index++, c.bytes, c.exists);
    // Has to come before the comparisons, since the section object made there takes its file from
    // the store.
    SetSettingsFilePath(path.c_str());
    ExpectSameReadings(c.what, path, kConfigurationsSection, "Key", kMaxSettingsKey, kConfigBufferSize,
                       c.configurationsWhole);
    ExpectSameReadings(c.what, path, kPresetsSection, "Item", kMaxPresetNumber, kPresetEntryBuffer, c.presetsWhole);
    DeleteFileA(path.c_str());
  }
}

// Nothing of one call's reading is kept for the next: the file may change
// in between, by another process's hand.
TEST_F(StoreTest, EveryCallReadsTheFileAgain) {
  // Starts without a file, so the record gets key 1. After the rewrite puts another configuration
  // under Key1, the same record has to get key 2; a remembered first reading would answer 1 again.
  EXPECT_EQ(RegisterSettings(Parsed(kDefault44100Stereo)), 1);
  WriteFile("[Configurations]\r\nKey1=1,1\r\n[Presets2]\r\nItem4=44100,2\xA7" "Four\xA7\r\n");
  EXPECT_EQ(RegisterSettings(Parsed(kDefault44100Stereo)), 2);
  ASSERT_EQ(ListPresets(44100, 2).size(), 1u);
  // The new file has no Item4, so a kept listing would show the wrong preset or two of them. The
  // size is asserted before the row is used.
  WriteFile("[Presets2]\r\nItem5=44100,2\xA7" "Five\xA7\r\n");
  const auto rows = ListPresets(44100, 2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].number, 5);
}

TEST_F(StoreTest, FreshFileRegistersDefaultOnce) {
  EncoderSettings settings;
  // False means that no entry was found, yet the record is filled with the default for the given
  // rate and channels and has key 0. The empty file checked below shows that asking writes
  // nothing.
  EXPECT_FALSE(SettingsForKey(0, 44100, 2, &settings));
  EXPECT_EQ(Format(settings), kDefault44100Stereo);
  EXPECT_EQ(settings.settingsKey, 0);
  ExpectFile("");

  EXPECT_EQ(RegisterSettings(settings), 1);
  const std::string once = std::string("[Configurations]\r\nKey1=") + kDefault44100Stereo + "\r\n";
  ExpectFile(once);
  // The equal entry is found and its key returned without a second write, first by the scan with
  // key 0 and then with the record carrying its own key.
  EXPECT_EQ(RegisterSettings(settings), 1);
  settings.settingsKey = 1;
  EXPECT_EQ(RegisterSettings(settings), 1);
  ExpectFile(once);

  EncoderSettings stored;
  // The rate and channels passed in only shape the default of an absent key. Here they differ from
  // the stored entry, which comes back unchanged.
  EXPECT_TRUE(SettingsForKey(1, 22050, 1, &stored));
  EXPECT_EQ(Format(stored), kDefault44100Stereo) << "a stored entry keeps its own rate and channels";
  EXPECT_EQ(stored.settingsKey, 1);
}

TEST_F(StoreTest, KeysWithoutEntryGiveTheDefault) {
  WriteFile(std::string("[Configurations]\r\nKey1=") + kDefault44100Stereo + "\r\nKey0=1,1\r\nKey999=1,1\r\n");
  // Keys 0 and 999 do have lines in the file but lie outside the valid range, 2 and 998 are valid
  // but absent, and -1 is negative. All five must act alike.
  for (int32_t key : {0, 2, 998, 999, -1}) {
    EncoderSettings settings;
    EXPECT_FALSE(SettingsForKey(key, 22050, 1, &settings)) << "key " << key;
    // At 22050 Hz the third field is 11025, half the rate, instead of the 15500 it has at 44100
    // Hz.
    EXPECT_EQ(Format(settings), "22050,1,11025,0,70,128000,0,1,1,0,1,0,0,0,0,0,22050,1") << "key " << key;
    EXPECT_EQ(settings.settingsKey, 0) << "key " << key;
  }
}

TEST_F(StoreTest, DamagedEntriesStillCountAsStored) {
  // Text without numbers gives zeros, missing fields are zero, the 15th field's 9 is read as 0,
  // and a number past 32 bits stops at 2147483647. An entry that exists is returned with its key,
  // never replaced by the default.
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {"not a configuration", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
      {"22050,1", "22050,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
      {"1,2,3,0,5,6,7,8,9,10,11,12,13,14,9,16,17,18", "1,2,3,0,5,6,7,8,9,10,11,12,13,14,0,16,17,18"},
      {"99999999999999,2", "2147483647,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
  };
  for (const Case& c : cases) {
    WriteFile(std::string("[Configurations]\r\nKey7=") + c.value + "\r\n");
    EncoderSettings settings;
    EXPECT_TRUE(SettingsForKey(7, 44100, 2, &settings)) << c.value;
    EXPECT_EQ(Format(settings), c.expected) << c.value;
    EXPECT_EQ(settings.settingsKey, 7) << c.value;
  }
}

TEST_F(StoreTest, OverlongEntryIsReadCutAndNeverMatches) {
  // 400 characters: the reader keeps 255 and parses them.
  std::string value = kDefault44100Stereo;
  // The default has 53 characters, so 347 nines are added to its last field, the output channels.
  value += std::string(400 - value.size(), '9');
  WriteFile("[Configurations]\r\nKey1=" + value + "\r\n");
  EncoderSettings settings;
  EXPECT_TRUE(SettingsForKey(1, 44100, 2, &settings));
  // Cut to 255 characters, the last field is a 2 followed by 202 nines, which stops at the largest
  // 32-bit value.
  EXPECT_EQ(settings.outputChannels, INT32_MAX);
  // The cut text differs from the default's 53 characters, so Key1 is no match and the record goes
  // to key 2. The overlong line itself must stay as it was.
  EXPECT_EQ(RegisterSettings(Parsed(kDefault44100Stereo)), 2);
  ExpectFile("[Configurations]\r\nKey1=" + value + "\r\nKey2=" + kDefault44100Stereo + "\r\n");
}

TEST_F(StoreTest, VbrRecordsDifferingInDerivedFieldsShareAKey) {
  // These differ only in the bitrate, the output rate and the output channels. With the fourth
  // field at 1 those are derived before the record is compared or stored, so the first variant
  // creates Key1 and the others find it.
  const char* variants[] = {
      "44100,2,16000,1,80,128000,0,1,1,0,1,0,0,0,0,0,44100,2",
      "44100,2,16000,1,80,8000,0,1,1,0,1,0,0,0,0,0,44100,2",
      "44100,2,16000,1,80,128000,0,1,1,0,1,0,0,0,0,0,22050,2",
      "44100,2,16000,1,80,128000,0,1,1,0,1,0,0,0,0,0,44100,1",
  };
  for (const char* text : variants) {
    EncoderSettings s;
    ParseConfiguration(text, &s);
    // Set after parsing, so the right bitrate can only come from RegisterSettings itself and not
    // from the parser.
    s.bitrate = 12345;  // a record from the dialog need not hold the derived value
    EXPECT_EQ(RegisterSettings(s), 1) << text;
  }
  ExpectFile("[Configurations]\r\nKey1=44100,2,16000,1,80,128000,0,1,1,0,1,0,0,0,0,0,44100,2\r\n");
}

TEST_F(StoreTest, GapReceivesTheRecordBeforeAnEqualLaterEntry) {
  const std::string file = "[Configurations]\r\nKey1=1,1\r\nKey3=" + std::string(kDefault44100Stereo) + "\r\n";
  WriteFile(file);
  // The search goes up from key 1 and ends at the first number without an entry. Key1 differs and
  // Key2 is free, so the record is written there and the equal Key3 is never reached.
  EXPECT_EQ(RegisterSettings(Parsed(kDefault44100Stereo)), 2);
  ExpectFile(file + "Key2=" + kDefault44100Stereo + "\r\n");
  // Its own key answers at once, even though entry 2 now holds the same string.
  EncoderSettings keyed = Parsed(kDefault44100Stereo);
  keyed.settingsKey = 3;
  EXPECT_EQ(RegisterSettings(keyed), 3);
  // A key naming another configuration is not trusted.
  keyed.settingsKey = 1;
  // Entry 1 holds "1,1", which is not this record, so the search starts from the beginning and
  // finds the copy written to Key2.
  EXPECT_EQ(RegisterSettings(keyed), 2);
}

TEST_F(StoreTest, KeysOutOfOrderAreFoundByName) {
  const std::string a = "11025,1,5512,0,70,32000,0,1,1,0,1,0,0,0,0,0,11025,1";
  const std::string b = "22050,2,11025,0,70,64000,0,1,1,0,1,0,0,0,0,0,22050,2";
  // Both sections list their higher number first. A reader that took the line's position for the
  // number would swap the two configurations and the two presets.
  const std::string file = "[Configurations]\r\nKey2=" + b + "\r\nKey1=" + a + "\r\n[Presets2]\r\nItem3=" + b +
                           "\xA7Three\xA7\r\nItem1=" + a + "\xA7One\xA7\r\n";
  WriteFile(file);
  EncoderSettings settings;
  EXPECT_TRUE(SettingsForKey(1, 44100, 2, &settings));
  EXPECT_EQ(Format(settings), a);
  EXPECT_TRUE(SettingsForKey(2, 44100, 2, &settings));
  EXPECT_EQ(Format(settings), b);
  EXPECT_EQ(RegisterSettings(Parsed(b.c_str())), 2);
  EXPECT_EQ(RegisterSettings(Parsed(a.c_str())), 1);
  char entry[kPresetEntryBuffer];
  EXPECT_TRUE(ReadPresetEntry(3, entry, sizeof entry));
  EXPECT_EQ(Printable(entry), Printable(b + "\xA7Three\xA7"));
  EXPECT_EQ(FindPresetForKey(2, 22050, 2), 3);
  // Number 2 is free between the stored 1 and 3, although it has no place of its own in the order
  // of the lines.
  EXPECT_EQ(AddPreset("Two", "", 2, 22050, 2), 2);
  EXPECT_EQ(RegisterSettings(Parsed(kDefault44100Stereo)), 3);
}

TEST_F(StoreTest, FullStore) {
  const std::string file = FullConfigurations(kMaxSettingsKey);
  WriteFile(file);
  // With all 998 keys taken by other records the answer is 0, the value that stands for no key,
  // and nothing is overwritten.
  EXPECT_EQ(RegisterSettings(Parsed(kDefault44100Stereo)), 0) << "a new configuration finds no room";
  // The last key is still reached in a full store, so the search includes the upper limit.
  EXPECT_EQ(RegisterSettings(Parsed("998,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2")), 998);
  EXPECT_EQ(RegisterSettings(Parsed("1,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2")), 1);
  ExpectFile(file);
}

TEST_F(StoreTest, UnreadableFileActsEmpty) {
  // The profile functions do not create folders, so both reading and writing fail here. Each call
  // must then act as on an empty store, with no error to the caller.
  SetSettingsFilePath((path_ + "-missing-folder\\dovadu3.ini").c_str());
  EncoderSettings settings;
  EXPECT_FALSE(SettingsForKey(1, 44100, 2, &settings));
  EXPECT_TRUE(ListPresets(44100, 2).empty());
  InstallFactoryPresets();
  EXPECT_TRUE(ListPresets(44100, 2).empty());
  EXPECT_EQ(ReadFilterChoice(kChoiceAllowMidSide, 1), 1);
  // The write fails unseen; the key it gives then reads as the default.
  EXPECT_EQ(RegisterSettings(Parsed(kDefault44100Stereo)), 1);
  EXPECT_FALSE(SettingsForKey(1, 22050, 1, &settings));
  EXPECT_EQ(settings.inputRate, 22050);
}

TEST_F(StoreTest, FactoryInstallOnFreshFile) {
  InstallFactoryPresets();
  ExpectFile(kFactoryFile);
  // The first run leaves Init=3, which makes the second one do nothing; the file must be the same
  // byte for byte.
  InstallFactoryPresets();
  ExpectFile(kFactoryFile);
}

TEST_F(StoreTest, FactoryInstallDependsOnInit) {
  struct Case {
    const char* init;
    bool installs;
  } cases[] = {{"2", true}, {"0", true}, {"-5", true}, {"x", true}, {"3", false}, {"7", false}};
  // Installation happens when Init is below 3. The -5 has to count as negative and not as a huge
  // unsigned number, and "x" reads as 0. Values of 3 and above leave even the foreign Item1 in
  // place.
  for (const Case& c : cases) {
    const std::string file = std::string("[Presets2]\r\nItem1=1,1\xA7Mine\xA7\r\nItem13=2,2\xA7Kept\xA7\r\nInit=") +
                             c.init + "\r\n";
    WriteFile(file);
    InstallFactoryPresets();
    char entry[kPresetEntryBuffer];
    if (c.installs) {
      // Installing overwrites numbers 1 to 12, so the user's Item1 is lost, but it does not clear
      // the section: Item13 survives.
      ASSERT_TRUE(ReadPresetEntry(1, entry, sizeof entry));
      EXPECT_EQ(Printable(entry), Printable(std::string(kDefault44100Stereo) + "\xA7" "128 Kbps Stereo (Fast / FM Radio)\xA7"
                                            "128 Kbps is the internet MP3 'standard' for music and is comparable to FM "
                                            "radio broadcast."))
          << "Init " << c.init;
      EXPECT_TRUE(ReadPresetEntry(12, entry, sizeof entry)) << "Init " << c.init;
      EXPECT_TRUE(ReadPresetEntry(13, entry, sizeof entry)) << "Init " << c.init;
      EXPECT_EQ(GetPrivateProfileIntA("Presets2", "Init", 0, path_.c_str()), 3u) << "Init " << c.init;
    } else {
      ExpectFile(file);
    }
  }
}

TEST_F(StoreTest, FactoryListingByFormat) {
  InstallFactoryPresets();
  struct Case {
    int32_t rate;
    int32_t channels;
    // A stereo source is also offered the mono presets 5, 6, 9 and 10, but not the mono VBR ones
    // 11 and 12. Presets 9 and 10 read 44100 Hz and give 22050 Hz mono, and are listed for 22050
    // Hz sources as well.
    std::vector<int32_t> numbers;
  } cases[] = {
      {44100, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {44100, 1, {5, 6, 9, 10, 11, 12}},
      {22050, 2, {9, 10}},
      {22050, 1, {9, 10}},
      {32000, 2, {}},
      {32000, 1, {}},
      {48000, 2, {}},
      {8000, 1, {}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> got;
    for (const PresetListing& row : ListPresets(c.rate, c.channels)) got.push_back(row.number);
    EXPECT_EQ(got, c.numbers) << c.rate << " Hz, " << c.channels << " channels";
  }
  const auto rows = ListPresets(22050, 1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "32 Kbps for Voice");
  EXPECT_EQ(rows[1].name, "40 Kbps (AM Radio Quality)");
}

TEST_F(StoreTest, ListingNamesAsStored) {
  // The name is what stands between the first two section signs, so an entry with fewer signs has
  // none and is left out. Item128 lies past the last number, 127.
  WriteFile(
      "[Presets2]\r\n"
      "Item1=44100,2\xA7Plain\xA7With description\r\n"
      "Item2=44100,2\xA7My\xA7Name\xA7" "Desc\r\n"      // a sign in the name ends it
      "Item3=44100,2\xA7No second sign\r\n"             // not listed
      "Item4=44100,2\r\n"                               // not listed
      "Item5=44100,2\xA7" "Dots\xB7\xB7 kept\xA7\r\n"   // shown as stored, not decoded
      "Item6=22050,2\xA7Other rate\xA7\r\n"
      "Item128=44100,2\xA7Out of range\xA7\r\n");
  std::vector<std::string> names;
  std::vector<int32_t> numbers;
  for (const PresetListing& row : ListPresets(44100, 2)) {
    names.push_back(Printable(row.name));
    numbers.push_back(row.number);
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 5}));
  // The backslashes belong to Printable's output; the stored name has two raw 0xB7 bytes.
  EXPECT_EQ(names, (std::vector<std::string>{"Plain", "My", "Dots\\xB7\\xB7 kept"}));
}

TEST_F(StoreTest, AllPresetsInUse) {
  std::string file = "[Presets2]\r\n";
  for (int n = 1; n <= kMaxPresetNumber; ++n) file += "Item" + std::to_string(n) + "=44100,2\xA7P\xA7\r\n";
  // The key has a stored entry, so the refusal below can only come from the lack of a free preset
  // number.
  file += std::string("[Configurations]\r\nKey1=") + kDefault44100Stereo + "\r\n";
  WriteFile(file);
  EXPECT_EQ(AddPreset("New", "text", 1, 44100, 2), 0);
  ExpectFile(file);
  EXPECT_EQ(ListPresets(44100, 2).size(), static_cast<size_t>(kMaxPresetNumber));
}

TEST_F(StoreTest, AddPresetEscapesAndReadsBack) {
  ASSERT_EQ(RegisterSettings(Parsed(kDefault44100Stereo)), 1);
  // Checks the escape itself: 0xB7 is doubled, and the line break becomes 0xB7 N 0xB7 K. The name
  // is escaped in the same way as the description.
  EXPECT_EQ(AddPreset("Two \xB7 lines", "First line\r\nSecond line", 1, 44100, 2), 1);
  ExpectFile(std::string("[Configurations]\r\nKey1=") + kDefault44100Stereo + "\r\n[Presets2]\r\nItem1=" +
             kDefault44100Stereo + "\xA7Two \xB7\xB7 lines\xA7" "First line\xB7N\xB7KSecond line\r\n");
  char entry[kPresetEntryBuffer];
  ASSERT_TRUE(ReadPresetEntry(1, entry, sizeof entry));
  std::string name, description;
  // Splitting leaves both parts escaped, and each is decoded on its own afterwards.
  ASSERT_TRUE(SplitPresetEntry(entry, &name, &description));
  EXPECT_EQ(DecodeDescription(description), "First line\r\nSecond line");
  EXPECT_EQ(DecodeDescription(name), "Two \xB7 lines");
  EXPECT_EQ(FindPresetForKey(1, 44100, 2), 1);
}

TEST_F(StoreTest, EveryByteSurvivesTheFile) {
  // The profile functions pass text through the code page; no byte may change.
  std::string all;
  // Starts at 1 because the description is passed as a C string, which a zero byte would end.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  ASSERT_EQ(RegisterSettings(Parsed(kDefault44100Stereo)), 1);
  ASSERT_EQ(AddPreset("All", all.c_str(), 1, 44100, 2), 1);
  // Uses the store's own escaping for the expected text, so this test shows that the file keeps
  // the bytes; the test before it fixes what the escapes look like.
  const std::string stored = std::string(kDefault44100Stereo) + "\xA7" "All\xA7" + EscapeDescription(all);
  ExpectFile(std::string("[Configurations]\r\nKey1=") + kDefault44100Stereo + "\r\n[Presets2]\r\nItem1=" + stored +
             "\r\n");
  char entry[kPresetEntryBuffer];
  ASSERT_TRUE(ReadPresetEntry(1, entry, sizeof entry));
  EXPECT_EQ(Printable(entry), Printable(stored));
  std::string name, description;
  ASSERT_TRUE(SplitPresetEntry(entry, &name, &description));
  // The section sign inside the description stays part of it.
  EXPECT_EQ(Printable(DecodeDescription(description)), Printable(all));
}

TEST_F(StoreTest, AddPresetRefusals) {
  const std::string file = std::string("[Configurations]\r\nKey1=") + kDefault44100Stereo + "\r\n";
  WriteFile(file);
  // Key without a stored entry.
  EXPECT_EQ(AddPreset("Name", "Text", 2, 44100, 2), 0);
  EXPECT_EQ(AddPreset("Name", "Text", 0, 44100, 2), 0);
  ExpectFile(file);

  // 766 characters are the most a reader takes back: one more is refused whole.
  const size_t room = kPresetEntryBuffer - 1 - std::string(kDefault44100Stereo).size() - 2 - 4;
  EXPECT_EQ(AddPreset("Name", std::string(room + 1, 'x').c_str(), 1, 44100, 2), 0);
  // Escaping counts: line breaks take two characters each.
  EXPECT_EQ(AddPreset("Name", (std::string(room - 1, 'x') + "\n").c_str(), 1, 44100, 2), 0);
  ExpectFile(file);
  EXPECT_EQ(AddPreset("Name", std::string(room, 'x').c_str(), 1, 44100, 2), 1);
  // Larger than an entry can be, so that the length checked below shows the store's own limit and
  // not the end of this buffer.
  char entry[kPresetEntryBuffer + 10];
  ASSERT_TRUE(ReadPresetEntry(1, entry, sizeof entry));
  EXPECT_EQ(std::string(entry).size(), kPresetEntryBuffer - 1);
  std::string name, description;
  ASSERT_TRUE(SplitPresetEntry(entry, &name, &description));
  EXPECT_EQ(description, std::string(room, 'x'));
}

TEST_F(StoreTest, AddPresetTakesLowestFreeNumber) {
  InstallFactoryPresets();
  ASSERT_EQ(RegisterSettings(Parsed(kDefault44100Stereo)), 1);
  // The factory presets fill 1 to 12. Once 3 is deleted, the next addition goes into that gap and
  // not after 13.
  EXPECT_EQ(AddPreset("Mine", "", 1, 44100, 2), 13);
  EXPECT_EQ(DeletePreset(3), 1);
  EXPECT_EQ(AddPreset("Mine too", "", 1, 44100, 2), 3);
  std::vector<std::string> names;
  for (const PresetListing& row : ListPresets(44100, 2)) names.push_back(std::to_string(row.number) + " " + row.name);
  EXPECT_EQ(names[2], "3 Mine too");
  EXPECT_EQ(names.back(), "13 Mine");
}

TEST_F(StoreTest, AddPresetForNeedsNoKeyAndReplacesOnlyOnceWritten) {
  const std::string configurations = FullConfigurations(kMaxSettingsKey);
  // The configurations are written first and the factory presets are added behind them, so the
  // section can be compared at the end as the file's unchanged start.
  WriteFile(configurations);
  InstallFactoryPresets();
  const EncoderSettings settings = Parsed(kDefault44100Stereo);
  EXPECT_EQ(AddPresetFor(settings, "Mine", ""), 13) << "a preset holds its own configuration, the store is full";
  // Too long once escaped: refused, and the preset it was to replace stays.
  const size_t room = kPresetEntryBuffer - 1 - std::string(kDefault44100Stereo).size() - 2 - 4;
  const std::string before = FileBytes();
  // With 13 as the entry to replace, a failed addition must leave the file untouched, which is why
  // the length has to be checked before the old entry is removed.
  EXPECT_EQ(AddPresetFor(settings, "Mine", std::string(room + 1, 'x').c_str(), 13), 0);
  ExpectFile(before);
  // Replacing takes the lowest free number: its own...
  EXPECT_EQ(AddPresetFor(settings, "MINE", "Again", 13), 13);
  char entry[kPresetEntryBuffer];
  ASSERT_TRUE(ReadPresetEntry(13, entry, sizeof entry));
  EXPECT_EQ(Printable(entry), Printable(std::string(kDefault44100Stereo) + "\xA7MINE\xA7" "Again"));
  // ...or a lower one freed earlier, the replaced entry removed after it is written.
  EXPECT_EQ(DeletePreset(3), 1);
  EXPECT_EQ(AddPresetFor(settings, "Moved", "", 13), 3);
  EXPECT_FALSE(ReadPresetEntry(13, entry, sizeof entry)) << "the replaced preset is still there";
  ASSERT_TRUE(ReadPresetEntry(3, entry, sizeof entry));
  EXPECT_EQ(Printable(entry), Printable(std::string(kDefault44100Stereo) + "\xA7Moved\xA7"));
  EXPECT_EQ(FileBytes().substr(0, configurations.size()), configurations) << "a preset took a settings key";
}

TEST_F(StoreTest, PresetSettingsReadWithoutRegistering) {
  InstallFactoryPresets();
  const std::string factory = FileBytes();
  EncoderSettings settings;
  ASSERT_TRUE(PresetSettings(9, &settings));
  EXPECT_EQ(Format(settings), "44100,1,8000,0,70,32000,0,0,0,1,1,0,0,0,0,0,22050,1");
  // 13 is a valid number without an entry, the others are out of range. None may write, and
  // neither may the successful read above: no Configurations section appears.
  for (int32_t number : {13, 0, -1, 128}) EXPECT_FALSE(PresetSettings(number, &settings)) << "preset " << number;
  ExpectFile(factory);
}

TEST_F(StoreTest, PresetSettingsKey) {
  InstallFactoryPresets();
  const std::string factory = FileBytes();
  // A VBR preset registers its normalised string; the fit is not applied.
  EXPECT_EQ(PresetSettingsKey(7), 1);
  EXPECT_EQ(PresetSettingsKey(5), 2);
  EXPECT_EQ(PresetSettingsKey(7), 1);
  // Empty or out-of-range numbers register nothing.
  for (int32_t number : {13, 0, -1, 128}) EXPECT_EQ(PresetSettingsKey(number), 0) << "preset " << number;
  // Preset 7 is stored with 256000 but registered with 128000, its derived value. Asking for it
  // again gives key 1 and adds no third line.
  ExpectFile(factory +
             "[Configurations]\r\n"
             "Key1=44100,2,20000,1,100,128000,0,0,0,0,1,0,0,0,0,0,44100,2\r\n"
             "Key2=44100,1,16370,0,50,80000,0,0,0,1,1,0,0,0,0,0,44100,1\r\n");
}

TEST_F(StoreTest, FindPresetForKey) {
  InstallFactoryPresets();
  WriteFilterChoice(kChoiceAdvanced, 0);  // any other section does not disturb
  struct Case {
    const char* configuration;
    int32_t rate;
    int32_t channels;
    int32_t preset;
  } cases[] = {
      {"44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2", 44100, 2, 1},
      {"44100,1,8000,0,70,32000,0,0,0,1,1,0,0,0,0,0,22050,1", 22050, 1, 9},
      // A mono preset serves a stereo source as a conversion to mono.
      {"44100,2,16370,0,50,80000,0,0,0,1,1,0,0,0,0,0,44100,1", 44100, 2, 5},
      // A VBR key matches whatever its derived fields were given as.
      {"44100,2,16500,1,50,1000,0,0,0,0,1,0,0,0,0,0,8000,1", 44100, 2, 8},
      {"44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,1", 44100, 2, 0},
  };
  for (const Case& c : cases) {
    // Registering first is needed because the search takes a key, not a record. The five
    // configurations differ, so the file gains a key for each.
    const int32_t key = RegisterSettings(Parsed(c.configuration));
    ASSERT_NE(key, 0);
    EXPECT_EQ(FindPresetForKey(key, c.rate, c.channels), c.preset) << c.configuration;
  }
  EXPECT_EQ(FindPresetForKey(0, 44100, 2), 0);
  EXPECT_EQ(FindPresetForKey(900, 44100, 2), 0) << "a key without entry matches no preset";
}

TEST_F(StoreTest, FindPresetComparesWholeStrings) {
  WriteFile(std::string("[Configurations]\r\nKey1=") + kDefault44100Stereo +
            "\r\n[Presets2]\r\nItem1=44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,22\xA7Wide\xA7\r\n");
  // The preset's configuration ends in 22 and the key's in 2, so the key's text is a complete
  // prefix of the preset's. Comparing only the key's length would report preset 1.
  EXPECT_EQ(FindPresetForKey(1, 44100, 2), 0);
}

// Answers the message box that the main thread is about to show, and notes
// its texts, its owner and whether it appeared at all.
class MessageBoxAnswer {
 public:
  // The thread starts in the constructor's body, when all members already have their values,
  // because it begins to use the object at once. The object must be made before the call that
  // shows the box.
  MessageBoxAnswer(DWORD thread, int button) : thread_(thread), button_(button) {
    worker_ = CreateThread(nullptr, 0, &MessageBoxAnswer::Start, this, 0, nullptr);
  }
  // The worker uses this object, so it has to end before the object does. Setting the flag first
  // lets it leave at its next turn when no box ever came.
  ~MessageBoxAnswer() {
    done_ = true;
    WaitForSingleObject(worker_, INFINITE);
    CloseHandle(worker_);
  }
  bool seen() const { return seen_; }
  // Plain members written by the worker. They may be read only after seen() has returned true,
  // since the atomic flag is set after them.
  std::string text, caption;
  HWND owner = nullptr;
  bool hasYesNo = false;

 private:
  static BOOL CALLBACK FindBox(HWND window, LPARAM param) {
    char cls[32] = {};
    GetClassNameA(window, cls, sizeof cls);
    // "#32770" is the window class of dialogs, which message boxes use. Requiring a visible window
    // avoids answering a box still being built; TRUE goes on to the next window and FALSE ends the
    // enumeration.
    if (std::string(cls) != "#32770" || !IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
  }

  // CreateThread takes a plain function, so the object travels as the parameter.
  static DWORD WINAPI Start(void* self) {
    static_cast<MessageBoxAnswer*>(self)->Run();
    return 0;
  }

  void Run() {
    // Looks up to 1000 times, 10 ms apart, so it gives up after about ten seconds. A box that
    // appears later would stay unanswered and block the test.
    for (int i = 0; i < 1000 && !done_; ++i) {
      HWND box = nullptr;
      EnumThreadWindows(thread_, FindBox, reinterpret_cast<LPARAM>(&box));
      if (box != nullptr) {
        char buffer[256] = {};
        GetWindowTextA(box, buffer, sizeof buffer);
        caption = buffer;
        GetDlgItemTextA(box, 0xFFFF, buffer, sizeof buffer);
        text = buffer;
        owner = GetWindow(box, GW_OWNER);
        hasYesNo = GetDlgItem(box, IDYES) != nullptr && GetDlgItem(box, IDNO) != nullptr;
        // Set before the button is pressed: the press lets the main thread go on, and it may ask
        // seen() at once.
        seen_ = true;
        // Sends what a real click sends, the button's number with BN_CLICKED and its handle.
        // Posting does not wait for the box to handle it, so the worker can end straight away.
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(button_, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, button_)));
        return;
      }
      Sleep(10);
    }
  }

  DWORD thread_;
  int button_;
  // Set by the main thread and read by the worker, hence atomic; seen_ goes the other way.
  std::atomic<bool> done_{false};
  std::atomic<bool> seen_{false};
  HANDLE worker_ = nullptr;
};

TEST_F(StoreTest, DeletePresetAsksWithACaption) {
  const std::string entry = std::string("Item4=") + kDefault44100Stereo + "\xA7Mine\xA7\r\n";
  const std::string file = "[Presets2]\r\n" + entry;
  // Created without WS_VISIBLE, so it never shows. It is there to be found again as the box's
  // owner.
  HWND owner = CreateWindowA("STATIC", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  struct Case {
    int button;
    int32_t result;
  } cases[] = {{IDNO, 0}, {IDYES, 1}};
  for (const Case& c : cases) {
    // Rewritten for each button, as the case answered with Yes removes the entry.
    WriteFile(file);
    int32_t result;
    {
      // The box belongs to the thread that shows it, so the helper watches this one. The inner
      // block ends the helper before the next case starts another.
      MessageBoxAnswer answer(GetCurrentThreadId(), c.button);
      // Blocks until the helper has pressed the button; the result is the number of presets
      // deleted, 0 for No.
      result = ConfirmAndDeletePreset(owner, 4, "Mine");
      ASSERT_TRUE(answer.seen()) << "no message box for button " << c.button;
      EXPECT_EQ(answer.text, "Are you sure you want to delete this preset?");
      EXPECT_EQ(answer.caption, "Mine");
      EXPECT_EQ(answer.owner, owner);
      EXPECT_TRUE(answer.hasYesNo);
    }
    EXPECT_EQ(result, c.result) << "button " << c.button;
    // After Yes the emptied section keeps its header line.
    ExpectFile(c.result == 1 ? "[Presets2]\r\n" : file);
  }
  DestroyWindow(owner);
}

TEST_F(StoreTest, DeletePresetWithoutCaption) {
  const std::string file = std::string("[Presets2]\r\nItem1=1,1\xA7One\xA7\r\nItem2=2,2\xA7Two\xA7\r\nInit=3\r\n");
  WriteFile(file);
  // Empty and out-of-range numbers: nothing to delete, and no question either.
  for (int32_t number : {3, 0, 128, -1})
    EXPECT_EQ(ConfirmAndDeletePreset(nullptr, number, "asked?"), 0) << "preset " << number;
  ExpectFile(file);
  // Deletes without a question. Item2 keeps its number, and a second deletion of the same number
  // finds nothing and gives 0.
  EXPECT_EQ(DeletePreset(1), 1);
  ExpectFile("[Presets2]\r\nItem2=2,2\xA7Two\xA7\r\nInit=3\r\n");
  EXPECT_EQ(DeletePreset(1), 0);
}

TEST_F(StoreTest, ReadPresetEntryIsBounded) {
  const std::string longEntry = std::string(kDefault44100Stereo) + "\xA7Long\xA7" + std::string(2000, 'd');
  WriteFile("[Presets2]\r\nItem1=" + longEntry + "\r\n");
  // Room for the whole entry of 53 + 6 + 2000 = 2059 characters, so the cut at 766 comes from the
  // store. With the small buffer the caller's size is the lower limit, and nine characters and the
  // terminator remain.
  char big[2100];
  ASSERT_TRUE(ReadPresetEntry(1, big, sizeof big));
  EXPECT_EQ(std::string(big), longEntry.substr(0, kPresetEntryBuffer - 1));
  char small[10];
  ASSERT_TRUE(ReadPresetEntry(1, small, sizeof small));
  EXPECT_EQ(std::string(small), longEntry.substr(0, 9));
  // Without room even for a terminator the read reports failure, although the entry exists.
  EXPECT_FALSE(ReadPresetEntry(1, small, 0));
  EXPECT_EQ(ListPresets(44100, 2).size(), 1u);
}

// Each last-used choice read from one reading of its section against a key
// read, with fallbacks that tell an absent value from one that reads as 0.
TEST_F(StoreTest, ChoicesReadingMatchesKeyReads) {
  const char* const keys[] = {kChoiceAdvanced, kChoicePadding, kChoiceAllowMidSide, kChoiceAllowIntensity,
                              kChoiceCodec};
  const std::string h = "[MP3 Filter]\r\n";
  static const char kChoiceAlphabet[] = "PaddingAdvancedAllowMidSideIntensityCBRQuality=-+0123456789x[]\r\n \t\"';";
  struct Case {
    std::string what;
    std::string bytes;  // empty with exists false: no file at all
    bool exists;
    bool whole;
  } cases[] = {
      {"missing file", "", false, true},
      {"as written", h + "Advanced=1\r\nPadding=2\r\nAllowMidSide=0\r\nAllowIntensity=-1\r\nCBRQuality=123456789\r\n",
       true, true},
      {"no such section", "[Configurations]\r\nPadding=2\r\n", true, true},
      {"not plain numbers",
       h + "Advanced=+3\r\nPadding=3abc\r\nAllowMidSide=0x10\r\nAllowIntensity=abc\r\nCBRQuality=-\r\n", true, true},
      {"spaced", "  [MP3 Filter]  \r\n Advanced = 4 \r\nPadding=\t5\t\r\nAllowMidSide=- 1\r\nCBRQuality=\xA0" "7\r\n",
       true, true},
      {"past 32 bits",
       h + "Advanced=2147483648\r\nPadding=99999999999999999999\r\nAllowMidSide=-2147483649\r\n"
           "AllowIntensity=4294967295\r\nCBRQuality=1234567890\r\n",
       true, true},
      {"long", h + "Advanced=" + Repeated(40, '0') + "1\r\nPadding=" + Repeated(28, '0') + "12\r\nAllowMidSide=1" +
                   Repeated(300, '0') + "\r\n",
       true, true},
      {"empty, without equals sign, quoted",
       h + "Advanced=\r\nPadding\r\nPadding=2\r\nAllowMidSide=\"2\"\r\nAllowIntensity='3'\r\nCBRQuality=\"\"\r\n", true, true},
      {"duplicated, mixed case, second section",
       "[mp3 filter]\r\npadding=1\r\nPADDING=2\r\nadvanced=-5\r\n[MP3 Filter]\r\nAllowMidSide=0\r\n[ MP3 Filter ]\r\n"
       "CBRQuality=3\r\n",
       true, true},
      {"damaged",
       "Padding=1\r\n[MP3 Filter\r\nAdvanced=2\r\n[MP3 Filter]junk\r\nAllowMidSide=a\0b\r\nCBRQuality=4\r1\r\n"
       ";Padding=6\r\nAllowIntensity=\x1A" "7\x1A\r\nPadding=8"s,
       true, true},
      {"UTF-8 digits and names beyond ASCII", "\xEF\xBB\xBF[MP3 Filter]\r\nPadding=\xEF\xBC\x92\r\n\xE2\x84\xAA=1\r\n"
       "Advanced=1\r\n",
       true, false},
      {"UTF-8 digits", "\xEF\xBB\xBF[MP3 Filter]\r\nPadding=\xEF\xBC\x92\r\nAdvanced=\xD9\xA1\r\nCBRQuality=2\r\n", true,
       true},
      {"UTF-16", Utf16("[MP3 Filter]\r\nPadding=2\r\nADVANCED=\"1\"\r\n"), true, true},
      {"scrambled", h + Scrambled(20000, 5, kChoiceAlphabet, sizeof kChoiceAlphabet - 1), true, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string path = CaseFile(index++, c.bytes, c.exists);
    SetSettingsFilePath(path.c_str());
    // Built after the store has been pointed at the case's file, since it is given no path either.
    const FilterChoices choices;
    EXPECT_EQ(choices.whole(), c.whole) << c.what;
    for (const char* key : keys) {
      for (int32_t fallback : {0, 1, 7, -3}) {
        // The Windows function returns an unsigned number, and the cast brings back the sign of
        // stored values such as -1 and of the fallback -3. An absent key must give the fallback,
        // while text without a number gives 0.
        EXPECT_EQ(choices.Read(key, fallback), static_cast<int32_t>(GetPrivateProfileIntA(kFilterChoicesSection, key,
                                                                                          fallback, path.c_str())))
            << c.what << ": " << key << ", fallback " << fallback;
      }
    }
    DeleteFileA(path.c_str());
  }
}

TEST_F(StoreTest, FilterChoices) {
  EXPECT_EQ(ReadFilterChoice(kChoiceAllowMidSide, 1), 1);
  WriteFilterChoice(kChoicePadding, 2);
  WriteFilterChoice(kChoiceCodec, -1);
  WriteFilterChoice(kChoiceAdvanced, 1);
  // The entries stand in the order of the writes, and a negative number is stored with its sign.
  ExpectFile("[MP3 Filter]\r\nPadding=2\r\nCBRQuality=-1\r\nAdvanced=1\r\n");
  EXPECT_EQ(ReadFilterChoice(kChoicePadding, 0), 2);
  EXPECT_EQ(ReadFilterChoice(kChoiceCodec, 0), -1);
  // This key was never written, so the fallback comes back although the section now exists.
  EXPECT_EQ(ReadFilterChoice(kChoiceAllowIntensity, 1), 1);
  WriteFile("[MP3 Filter]\r\nPadding=two\r\n");
  EXPECT_EQ(ReadFilterChoice(kChoicePadding, 5), 0) << "a value that is not a number reads as 0";
}

}  // namespace
