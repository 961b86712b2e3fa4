// flthost: a console stand-in for the audio editor that loads file filters.
// It loads a filter module the way the editor does and drives its exports in
// the editor's calling orders, printing what each call gave back, so that the
// filter can be exercised and judged without the editor.
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "formats/byteorder.h"
#include "host/filter_binding.h"
#include "host/pcm_convert.h"
#include "host/wav_file.h"
#include "tags/tag_chunks.h"

namespace {

// Exit statuses, also listed in --help.
constexpr int kExitOk = 0;
constexpr int kExitFilterFailed = 1;  // a call of the filter failed or misbehaved
constexpr int kExitUsage = 2;
constexpr int kExitLoad = 3;      // the module or one of its exports is missing
constexpr int kExitHostFile = 4;  // a file flthost reads or writes itself
constexpr int kExitTimeout = 5;

constexpr int32_t kQueryBlockSize = 16384;  // what the editor proposes when reading
constexpr int32_t kWriteBlockSize = 16384;  // what the filter asks for when writing
constexpr size_t kOptionsTextSize = 256;
constexpr size_t kSpecialDataBuffer = 64;
constexpr size_t kGuardSize = 64;
constexpr uint8_t kGuardByte = 0xCD;
constexpr int kMaxChunks = 64;                  // a tag gives at most seven
constexpr int32_t kMaxBlockSize = 1 << 24;
constexpr long long kWavChunkFrames = 4096;  // read and converted at a time when saving
constexpr long long kMaxWavChunkFrames = 1 << 20;
constexpr size_t kWriteBatch = 1 << 20;  // PCM written to the WAV at a time when reading
constexpr int kMaxSettingsKey = 998;

// Two threads print (the window watcher and the main one); whole lines stay whole.
CRITICAL_SECTION g_printLock;

// Lines are buffered and go out together: under wine each write to a terminal
// costs milliseconds (a dozen of them more than a one-minute decode), and to
// /dev/null one or two. A failure, long work, a crash and the end flush.
constexpr size_t kOutputBuffer = 1 << 16;

void Flush() {
  EnterCriticalSection(&g_printLock);
  std::fflush(stdout);
  LeaveCriticalSection(&g_printLock);
}

void Print(const char* format, ...) {
  EnterCriticalSection(&g_printLock);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  LeaveCriticalSection(&g_printLock);
}

void Fail(const char* format, ...) {
  EnterCriticalSection(&g_printLock);
  std::fputs("flthost: ", stdout);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  LeaveCriticalSection(&g_printLock);
}

// Text from the filter, quoted, with anything unprintable escaped.
std::string Quoted(const char* text, size_t length) {
  std::string out = "\"";
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
// A fixed-width text field: up to its first NUL, never past its width.
std::string QuotedField(const char* text, size_t width) { return Quoted(text, strnlen(text, width)); }

// wine maps the Unix file system as drive Z:, so a Unix absolute path is taken from there.
std::string WindowsPath(std::string path) {
  if (path.size() > 1 && path[0] == '/' && path[1] != '/') path = "Z:" + path;
  if (path.size() > 1 && path[1] == ':')
    for (char& c : path)
      if (c == '/') c = '\\';
  return path;
}

// ---------------------------------------------------------------- arguments

struct Options {
  std::string command;
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // "--name" -> value
  std::set<std::string> flags;
  bool Has(const char* name) const { return values.count(name) != 0 || flags.count(name) != 0; }
  const std::string* Value(const char* name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
};

const char* const kValueOptions[] = {"--inidir", "--block", "--key",   "--config", "--title", "--artist",
                                     "--album",  "--year",  "--comment", "--track", "--genre", "--rate",
                                     "--channels", "--bits", "--answer", "--timeout", "--fill", "--owner",
                                     "--wav-block"};
const char* const kFlagOptions[] = {"--help", "--no-probe"};

const char kUsage[] =
    "usage: flthost [--inidir DIR] [--answer ok|cancel] [--timeout S] COMMAND FILTER [ARGS] [OPTIONS]\n"
    "\n"
    "Loads the file filter FILTER like the audio editor does and calls its exports\n"
    "in the editor's calling orders, printing every result.\n"
    "\n"
    "commands:\n"
    "  info FILTER [--fill BYTE]         capability query: every field of the record, which\n"
    "                                    starts as BYTE (default 0) in every byte, as a host's\n"
    "                                    own values would stand there\n"
    "  probe FILTER FILE                 FilterUnderstandsFormat: prints 1 or 0\n"
    "  decode FILTER IN.mp3 OUT.wav [--block N] [--no-probe]\n"
    "                                    opens the file (proposing block size N, default\n"
    "                                    16384), asks its length, options and tag, reads\n"
    "                                    it to the end and writes a 16-bit PCM WAV as the\n"
    "                                    blocks arrive (at most 4 GiB of PCM, what a WAV holds)\n"
    "  tags FILTER FILE                  opens the file and prints every special-data chunk\n"
    "  encode FILTER IN.wav OUT.mp3 [--key N | --config STRING] [--wav-block N] [tag options]\n"
    "                                    saves 16-bit PCM or 32-bit float WAV as MP3; the WAV\n"
    "                                    is read as the filter takes it and converted to the\n"
    "                                    suggested sample rate by simple linear resampling\n"
    "                                    when the filter suggests another, N sample frames at\n"
    "                                    a time (default 4096; the output is the same for any N)\n"
    "  retag FILTER FILE [tag options]   rewrites only the tag of an existing file\n"
    "  options FILTER [--rate R] [--channels C] [--bits B] [--key K] [--owner none|hidden]\n"
    "                                    shows the options dialog (owned by nothing, or by a\n"
    "                                    hidden window of flthost's), prints the key it returns\n"
    "                                    and that key's configuration string\n"
    "\n"
    "tag options: --title T --artist A --album B --year Y --comment C --track N --genre NAME\n"
    "\n"
    "options:\n"
    "  --inidir DIR      names DIR as the settings folder (INIDIR) before loading the filter;\n"
    "                    without it INIDIR is removed and the settings file lies in the\n"
    "                    Windows directory\n"
    "  --config STRING   stores STRING in the settings file's [Configurations] as the first\n"
    "                    free KeyN and saves with that key\n"
    "  --answer ok|cancel  presses that button on every dialog or message box the filter\n"
    "                    shows, after printing its caption and text\n"
    "  --timeout S       ends flthost with status 5 after S seconds\n"
    "\n"
    "A Unix absolute path (/...) is taken as drive Z:, as wine maps it.\n"
    "exit status: 0 done, 1 the filter failed or misbehaved, 2 usage, 3 the filter or an\n"
    "export could not be loaded, 4 a file of flthost's own could not be read or written,\n"
    "5 timed out.\n";

bool IsIn(const char* const* list, size_t count, const std::string& name) {
  for (size_t i = 0; i < count; ++i)
    if (name == list[i]) return true;
  return false;
}

bool ParseArguments(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      if (IsIn(kFlagOptions, sizeof kFlagOptions / sizeof *kFlagOptions, arg)) {
        options->flags.insert(arg);
      } else if (IsIn(kValueOptions, sizeof kValueOptions / sizeof *kValueOptions, arg)) {
        if (i + 1 >= argc) {
          *error = arg + " needs a value";
          return false;
        }
        options->values[arg] = argv[++i];
      } else {
        *error = "unknown option " + arg;
        return false;
      }
    } else if (options->command.empty()) {
      options->command = arg;
    } else {
      options->positional.push_back(arg);
    }
  }
  return true;
}

// A whole decimal number, nothing else.
bool ParseNumber(const std::string& text, long long low, long long high, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

bool NumberOption(const Options& options, const char* name, long long low, long long high, long long* value) {
  const std::string* text = options.Value(name);
  if (text == nullptr) return true;
  if (!ParseNumber(*text, low, high, value)) {
    Fail("%s wants a number from %lld to %lld, not \"%s\"", name, low, high, text->c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- the filter

struct Filter : filterhost::FilterExports {
  std::string path;
  std::string settingsFile;
};

// Names the settings folder (or removes the name) and loads the module the
// way every test of ours does, then binds its exports.
bool LoadFilter(const std::string& path, const std::string* iniDir, Filter* filter) {
  filter->path = WindowsPath(path);
  std::string folder;
  if (iniDir != nullptr) {
    folder = WindowsPath(*iniDir);
  } else {
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, sizeof windows);
    folder = windows;
  }
  filter->settingsFile = filterhost::SettingsFileIn(folder);
  DWORD error = 0;
  HMODULE module =
      filterhost::LoadFilterModule(filter->path.c_str(), iniDir != nullptr ? folder.c_str() : nullptr, &error);
  if (module == nullptr) {
    Fail("cannot load the filter %s (error %lu)", filter->path.c_str(), static_cast<unsigned long>(error));
    return false;
  }
  if (const char* missing = filterhost::BindExports(module, filter)) {
    Fail("the filter has no export %s", missing);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- dialogs

// Presses a button on every window that the filter shows on the main thread
// (its options dialog, a message box), so that nothing waits for a user.
struct Watcher {
  DWORD thread = 0;
  int button = IDOK;
  std::set<HWND> seen;
  LONG volatile stop = 0;
};

BOOL CALLBACK FindDialogs(HWND window, LPARAM param) {
  auto* watcher = reinterpret_cast<Watcher*>(param);
  if (GetWindowThreadProcessId(window, nullptr) != watcher->thread || !IsWindowVisible(window)) return TRUE;
  char className[64] = {};
  GetClassNameA(window, className, sizeof className);
  if (std::strcmp(className, "#32770") != 0) return TRUE;
  if (watcher->seen.insert(window).second) {
    char caption[256] = {};
    char text[1024] = {};
    GetWindowTextA(window, caption, sizeof caption);
    GetDlgItemTextA(window, 0xFFFF, text, sizeof text);  // a message box keeps its text in this static
    Print("window: caption %s text %s\n", QuotedField(caption, sizeof caption).c_str(),
          QuotedField(text, sizeof text).c_str());
  }
  // A message box with only OK answers Cancel as OK; a dialog without the button gets OK.
  int id = GetDlgItem(window, watcher->button) != nullptr ? watcher->button : IDOK;
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
  return TRUE;
}

DWORD WINAPI WatchWindows(LPVOID param) {
  auto* watcher = static_cast<Watcher*>(param);
  while (InterlockedCompareExchange(&watcher->stop, 0, 0) == 0) {
    Sleep(100);
    EnumWindows(FindDialogs, reinterpret_cast<LPARAM>(param));
  }
  return 0;
}

// Wine tears the process down while a thread it is still ending may run on,
// and a watcher caught inside EnumWindows would crash flthost after its last
// line. So the watcher ends first. It may be waiting on a message it sent to
// this thread (a window's text), so sent messages are answered meanwhile.
void EndWatching(Watcher* watcher, HANDLE thread) {
  if (thread == nullptr) return;
  InterlockedExchange(&watcher->stop, 1);
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 5000 &&
         MsgWaitForMultipleObjects(1, &thread, FALSE, 5000, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  }
  CloseHandle(thread);
}

// A crash, most likely in the filter, ends flthost with what it printed so
// far and the exception, not with wine's debugger.
LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
  // The crash may have come while another thread held the lock.
  const bool locked = TryEnterCriticalSection(&g_printLock) != 0;
  std::printf("flthost: exception 0x%08lX at %p: the filter (or flthost) crashed\n",
              static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
              info->ExceptionRecord->ExceptionAddress);
  std::fflush(stdout);
  if (locked) LeaveCriticalSection(&g_printLock);
  ExitProcess(kExitFilterFailed);
}

DWORD WINAPI Timeout(LPVOID param) {
  Sleep(static_cast<DWORD>(reinterpret_cast<uintptr_t>(param)) * 1000);
  Fail("timed out");
  ExitProcess(kExitTimeout);
}

// ---------------------------------------------------------------- special data

struct GuardedBuffer {
  explicit GuardedBuffer(size_t length, uint8_t fill = 0) : bytes(length + kGuardSize, kGuardByte), size(length) {
    std::memset(bytes.data(), fill, length);
  }
  uint8_t* data() { return bytes.data(); }
  bool Intact() const { return IntactAt(size); }
  // Guard bytes at offset at, for a block that ends there; at is at most size.
  void GuardAt(size_t at) { std::memset(bytes.data() + at, kGuardByte, kGuardSize); }
  bool IntactAt(size_t at) const {
    for (size_t i = at; i < at + kGuardSize; ++i)
      if (bytes[i] != kGuardByte) return false;
    return true;
  }
  std::vector<uint8_t> bytes;
  size_t size;
};

// Prints the chunks of an open input handle; false when the filter misbehaved.
bool PrintSpecialData(const Filter& filter, HGLOBAL handle, int* count) {
  SpecialDataRecord record = {};
  GuardedBuffer data(kSpecialDataBuffer);
  record.data = reinterpret_cast<char*>(data.data());
  *count = 0;
  int32_t more = filter.firstSpecial(handle, &record);
  while (more != 0) {
    if (*count >= kMaxChunks) {
      Fail("the chunk sequence did not end after %d chunks", kMaxChunks);
      return false;
    }
    if (!data.Intact()) {
      Fail("the filter wrote past the %u-byte chunk buffer", static_cast<unsigned>(kSpecialDataBuffer));
      return false;
    }
    ++*count;
    const char* bytes = record.data;
    std::string body;
    size_t size = record.dataSize < kSpecialDataBuffer ? record.dataSize : kSpecialDataBuffer;
    const bool display = std::strncmp(record.chunkId, TagChunkOf(TagField::Title).chunkId, 5) == 0;
    if (display && size >= kDispFormatSize) {
      const uint32_t format = ReadLE32(reinterpret_cast<const uint8_t*>(bytes));
      body = "format " + std::to_string(format) + " text " +
             Quoted(bytes + kDispFormatSize, strnlen(bytes + kDispFormatSize, size - kDispFormatSize));
    } else {
      body = "text " + Quoted(bytes, strnlen(bytes, size));
    }
    Print("chunk %d: list %s id %s size %u second %u fourth %u %s\n", *count,
          QuotedField(record.listType, sizeof record.listType).c_str(),
          QuotedField(record.chunkId, sizeof record.chunkId).c_str(), static_cast<unsigned>(record.dataSize),
          static_cast<unsigned>(record.secondWord), static_cast<unsigned>(record.fourthWord), body.c_str());
    std::memset(data.data(), 0, kSpecialDataBuffer);
    more = filter.nextSpecial(handle, &record);
  }
  Print("chunks: %d\n", *count);
  return true;
}

// The tag option of each field, in the order of the chunk table.
const char* const kTagOptions[] = {"--title", "--artist", "--album", "--comment", "--year", "--track", "--genre"};
static_assert(sizeof kTagOptions / sizeof *kTagOptions == kTagChunkCount, "one option per tag chunk");

bool WriteTagFields(const Filter& filter, HGLOBAL handle, const Options& options) {
  bool ok = true;
  for (size_t i = 0; i < kTagChunkCount; ++i) {
    const TagChunk& chunk = kTagChunks[i];
    const std::string* text = options.Value(kTagOptions[i]);
    if (text == nullptr) continue;
    std::vector<uint8_t> data;
    if (chunk.field == TagField::Title) {
      data.resize(kDispFormatSize);
      WriteLE32(data.data(), kDispTextFormat);
    }
    data.insert(data.end(), text->begin(), text->end());
    data.push_back('\0');
    int32_t result =
        filter.writeSpecial(handle, chunk.listType, chunk.chunkId, data.data(), static_cast<int32_t>(data.size()));
    Print("special data %s/%s %s: %d\n", chunk.listType, chunk.chunkId, Quoted(text->data(), text->size()).c_str(),
          result);
    if (result != 1) ok = false;
  }
  return ok;
}

// ---------------------------------------------------------------- WAV files

// RIFF WAVE with 16-bit PCM or 32-bit float (format 3, or extensible with either subformat).
bool OpenWav(const std::string& path, WavReader* reader, std::string* error) {
  switch (reader->Open(path)) {
    case WavStatus::Ok:
      break;
    case WavStatus::CannotOpen:
      *error = "cannot read " + path;
      return false;
    case WavStatus::NotRiffWave:
      *error = path + " is not a RIFF WAVE file";
      return false;
    case WavStatus::NoFormatChunk:
      *error = path + " has no fmt  chunk";
      return false;
    case WavStatus::NoDataChunk:
      *error = path + " has no data chunk";
      return false;
  }
  const WavFormat& format = reader->format();
  if (!((format.formatTag == kWavPcm && format.bitsPerSample == 16) ||
        (format.formatTag == kWavFloat && format.bitsPerSample == 32))) {
    *error = path + ": only 16-bit PCM and 32-bit float WAV are taken (format " + std::to_string(format.formatTag) +
             ", " + std::to_string(format.bitsPerSample) + " bits)";
    return false;
  }
  if (format.channels == 0 || format.sampleRate == 0) {
    *error = path + " names no channels or no sample rate";
    return false;
  }
  return true;
}

long long FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<long long>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// ---------------------------------------------------------------- settings file

std::string ReadConfiguration(const std::string& settingsFile, long long key) {
  char text[kOptionsTextSize] = {};
  const std::string name = "Key" + std::to_string(key);
  GetPrivateProfileStringA("Configurations", name.c_str(), "", text, sizeof text, settingsFile.c_str());
  return text;
}

// Written as the first free KeyN, as the editor's own configuration would
// arrive; 0 when all are taken or the file cannot be written.
long long StoreConfiguration(const std::string& settingsFile, const std::string& configuration) {
  for (long long key = 1; key <= kMaxSettingsKey; ++key) {
    if (!ReadConfiguration(settingsFile, key).empty()) continue;
    const std::string name = "Key" + std::to_string(key);
    if (!WritePrivateProfileStringA("Configurations", name.c_str(), configuration.c_str(), settingsFile.c_str()))
      return 0;
    return key;
  }
  return 0;
}

// ---------------------------------------------------------------- commands

bool NeedArguments(const Options& options, size_t count, const char* shape) {
  if (options.positional.size() == count) return true;
  Fail("%s wants: %s", options.command.c_str(), shape);
  return false;
}

int CommandInfo(const Filter& filter, const Options& options) {
  long long fill = 0;
  if (!NumberOption(options, "--fill", 0, 255, &fill)) return kExitUsage;
  QueryRecord record;
  std::memset(&record, static_cast<int>(fill), sizeof record);
  int32_t result = filter.query(&record);
  Print("filter: %s\n", filter.path.c_str());
  Print("result: %d\n", result);
  Print("short name: %s\n", QuotedField(record.shortName, sizeof record.shortName).c_str());
  Print("long name: %s\n", QuotedField(record.longName, sizeof record.longName).c_str());
  Print("leading words: %u %u %u\n", record.leadingWords[0], record.leadingWords[1], record.leadingWords[2]);
  const uint16_t* groups[] = {record.firstGroup, record.secondGroup};
  const char* names[] = {"first format group", "second format group"};
  for (int g = 0; g < 2; ++g)
    Print("%s: %u %u %u %u %u\n", names[g], groups[g][0], groups[g][1], groups[g][2], groups[g][3], groups[g][4]);
  Print("host bytes: %u %u\n", record.hostBytes[0], record.hostBytes[1]);
  Print("capabilities: 0x%03X\n", static_cast<unsigned>(record.capabilities));
  Print("extension: %s\n", QuotedField(record.extension, sizeof record.extension).c_str());
  Print("block size: %u\n", static_cast<unsigned>(record.blockSize));
  return kExitOk;
}

int CommandProbe(const Filter& filter, const Options& options) {
  if (!NeedArguments(options, 2, "FILTER FILE")) return kExitUsage;
  int32_t answer = filter.understands(WindowsPath(options.positional[1]).c_str());
  Print("understands: %d\n", answer);
  return kExitOk;
}

struct OpenInput {
  HGLOBAL handle = nullptr;
  int32_t rate = 0;
  int16_t bits = 0;
  int16_t channels = 0;
  int32_t block = 0;
};

bool OpenForReading(const Filter& filter, const std::string& file, int32_t proposedBlock, OpenInput* input) {
  input->block = proposedBlock;
  input->handle = filter.openInput(file.c_str(), &input->rate, &input->bits, &input->channels, 0, &input->block);
  if (input->handle == nullptr) {
    Fail("the filter could not open the file %s", file.c_str());
    return false;
  }
  Print("sample rate: %d\nbits: %d\nchannels: %d\nblock size: %d (proposed %d)\n", input->rate, input->bits,
        input->channels, input->block, proposedBlock);
  return true;
}

// The probe that the editor makes before it opens a file; false when the
// filter does not recognise it.
bool Recognised(const Filter& filter, const std::string& file) {
  const int32_t answer = filter.understands(file.c_str());
  Print("understands: %d\n", answer);
  if (answer != 0) return true;
  Fail("the filter does not recognise the file %s", file.c_str());
  return false;
}

// What the editor asks of an open input before it reads: its length, its
// options and their text, its special data. False when the filter misbehaved.
bool DescribeInput(const Filter& filter, HGLOBAL handle) {
  bool sound = true;
  Print("estimated length: %d\n", filter.fileSize(handle));
  Print("options key: %d\n", filter.options(handle));
  GuardedBuffer text(kOptionsTextSize);
  int32_t textKey = filter.optionsString(handle, reinterpret_cast<char*>(text.data()));
  Print("options text: %s (key %d)\n",
        QuotedField(reinterpret_cast<const char*>(text.data()), kOptionsTextSize).c_str(), textKey);
  if (!text.Intact()) {
    Fail("the filter wrote past the %u-byte options text", static_cast<unsigned>(kOptionsTextSize));
    sound = false;
  }
  int chunks = 0;
  if (!PrintSpecialData(filter, handle, &chunks)) sound = false;
  return sound;
}

WavFormat DecodedFormat(const OpenInput& input) {
  WavFormat format;
  format.formatTag = kWavPcm;
  format.channels = static_cast<uint16_t>(input.channels > 0 ? input.channels : 1);
  format.sampleRate = static_cast<uint32_t>(input.rate);
  format.bitsPerSample = 16;
  return format;
}

// How reading an input to its end stopped.
enum class DeliveryEnd {
  Ended,             // the filter delivered 0 bytes
  FilterMisbehaved,  // a read gave more than the block or wrote past it
  WavFull,           // the next block would take the WAV past what its sizes hold
  WriteFailed,       // the WAV could not be written
};

struct Delivery {
  DeliveryEnd end = DeliveryEnd::Ended;
  int reads = 0;
  uint64_t delivered = 0;
};

// One ReadFilterInput into the batch at offset at, guarded: the bytes it
// gave, or -1 when it misbehaved.
int32_t ReadBlock(const Filter& filter, const OpenInput& input, GuardedBuffer* batch, size_t at, int read) {
  const size_t end = at + static_cast<size_t>(input.block);
  batch->GuardAt(end);
  const int32_t got = filter.readInput(input.handle, batch->data() + at, input.block);
  if (got == 0) return 0;
  const bool intact = batch->IntactAt(end);
  if (got > 0 && got <= input.block && intact) return got;
  Fail("read %d gave %d bytes for a block of %d%s", read, got, input.block, intact ? "" : " and wrote past it");
  return -1;
}

// Reads the input to its end into the WAV. The blocks go one after another
// into a batch of about a megabyte that is written in one go: one system
// call for many blocks, and no copy.
Delivery ReadIntoWav(const Filter& filter, const OpenInput& input, WavWriter* writer) {
  const size_t block = static_cast<size_t>(input.block);
  GuardedBuffer batch((kWriteBatch > block ? kWriteBatch / block : 1) * block);
  size_t filled = 0;
  Delivery delivery;
  for (;;) {
    if (filled + block > batch.size) {
      if (!writer->Write(batch.data(), filled)) {
        delivery.end = DeliveryEnd::WriteFailed;
        return delivery;
      }
      filled = 0;
    }
    const int32_t got = ReadBlock(filter, input, &batch, filled, ++delivery.reads);
    if (got == 0) break;
    if (got < 0) {
      delivery.end = DeliveryEnd::FilterMisbehaved;
      break;
    }
    // Also what ends a delivery that never ends.
    if (!writer->Fits(filled + static_cast<size_t>(got))) {
      delivery.end = DeliveryEnd::WavFull;
      break;
    }
    filled += static_cast<size_t>(got);
    delivery.delivered += static_cast<uint64_t>(got);
  }
  if (filled != 0) writer->Write(batch.data(), filled);
  return delivery;
}

// Prints what was read, finishes the WAV and gives decode's exit status.
int FinishDecode(const OpenInput& input, const Delivery& delivery, bool described, const std::string& out,
                 WavWriter* writer) {
  Print("reads: %d\ndelivered length: %llu\n", delivery.reads, static_cast<unsigned long long>(delivery.delivered));
  if (input.bits != 16) Fail("the filter reported %d bits; the WAV is written as 16-bit", input.bits);
  if (!writer->Finish()) {
    Fail("cannot write %s", out.c_str());
    return kExitHostFile;
  }
  if (delivery.end == DeliveryEnd::WavFull) {
    Fail("the PCM goes on past %llu bytes, more than a WAV file holds: %s holds only the first %llu",
         static_cast<unsigned long long>(kWavMaxDataBytes), out.c_str(),
         static_cast<unsigned long long>(delivery.delivered));
    return kExitHostFile;
  }
  Print("wrote: %s\n", out.c_str());
  return described && delivery.end != DeliveryEnd::FilterMisbehaved ? kExitOk : kExitFilterFailed;
}

int CommandDecode(const Filter& filter, const Options& options) {
  if (!NeedArguments(options, 3, "FILTER IN.mp3 OUT.wav")) return kExitUsage;
  long long proposed = kQueryBlockSize;
  if (!NumberOption(options, "--block", 0, kMaxBlockSize, &proposed)) return kExitUsage;
  const std::string in = WindowsPath(options.positional[1]);
  const std::string out = WindowsPath(options.positional[2]);
  if (!options.Has("--no-probe") && !Recognised(filter, in)) return kExitFilterFailed;
  OpenInput input;
  if (!OpenForReading(filter, in, static_cast<int32_t>(proposed), &input)) return kExitFilterFailed;
  const bool described = DescribeInput(filter, input.handle);
  if (input.block <= 0 || input.block > kMaxBlockSize) {
    Fail("the filter adjusted the block size to %d", input.block);
    filter.closeInput(input.handle);
    return kExitFilterFailed;
  }
  // The WAV is written as the blocks arrive; its sizes are patched at the end.
  WavWriter writer;
  if (!writer.Create(out, DecodedFormat(input))) {
    filter.closeInput(input.handle);
    Fail("cannot write %s", out.c_str());
    return kExitHostFile;
  }
  Flush();
  const Delivery delivery = ReadIntoWav(filter, input, &writer);
  filter.closeInput(input.handle);
  return FinishDecode(input, delivery, described, out, &writer);
}

int CommandTags(const Filter& filter, const Options& options) {
  if (!NeedArguments(options, 2, "FILTER FILE")) return kExitUsage;
  OpenInput input;
  if (!OpenForReading(filter, WindowsPath(options.positional[1]), kQueryBlockSize, &input)) return kExitFilterFailed;
  int chunks = 0;
  bool ok = PrintSpecialData(filter, input.handle, &chunks);
  filter.closeInput(input.handle);
  return ok ? kExitOk : kExitFilterFailed;
}

bool TagOptionsValid(const Options& options) {
  long long track = 0;
  return NumberOption(options, "--track", INT32_MIN, INT32_MAX, &track);
}

// What encode was asked to do.
struct EncodeRequest {
  std::string in;
  std::string out;
  long long key = 0;
  long long chunkFrames = kWavChunkFrames;
};

// Encode's arguments; false (with the message printed) when they are not usable.
bool ReadEncodeRequest(const Options& options, EncodeRequest* request) {
  if (!NeedArguments(options, 3, "FILTER IN.wav OUT.mp3")) return false;
  if (options.Has("--key") && options.Has("--config")) {
    Fail("--key and --config exclude each other");
    return false;
  }
  if (!NumberOption(options, "--key", INT32_MIN, INT32_MAX, &request->key) || !TagOptionsValid(options)) return false;
  request->in = WindowsPath(options.positional[1]);
  request->out = WindowsPath(options.positional[2]);
  return NumberOption(options, "--wav-block", 1, kMaxWavChunkFrames, &request->chunkFrames);
}

// The key to save with: --key's, or a new entry holding --config's string.
// False when the settings file cannot take it.
bool ChooseSettingsKey(const Filter& filter, const Options& options, long long* key) {
  if (const std::string* configuration = options.Value("--config")) {
    *key = StoreConfiguration(filter.settingsFile, *configuration);
    if (*key == 0) {
      Fail("cannot store the configuration in %s", filter.settingsFile.c_str());
      return false;
    }
    Print("configuration: %s\nsettings file: %s\n", configuration->c_str(), filter.settingsFile.c_str());
  }
  Print("settings key: %lld\n", *key);
  return true;
}

// The PCM the filter is to take: the rate and width it suggests for the key.
struct SampleTarget {
  uint32_t rate;
  uint16_t bits;
};

SampleTarget SuggestedTarget(const Filter& filter, const WavFormat& wav, long long key) {
  int32_t rate = static_cast<int32_t>(wav.sampleRate);
  int16_t bits = static_cast<int16_t>(wav.bitsPerSample);
  int16_t channels = static_cast<int16_t>(wav.channels);
  filter.suggest(&rate, &bits, &channels, static_cast<int32_t>(key));
  Print("suggested: rate %d bits %d channels %d\n", rate, bits, channels);
  return {rate > 0 ? static_cast<uint32_t>(rate) : wav.sampleRate, bits == 16 ? uint16_t{16} : wav.bitsPerSample};
}

// OpenFilterOutput for the converted PCM; null (with the message printed) when it fails.
HGLOBAL OpenForWriting(const Filter& filter, const EncodeRequest& request, const PcmConverter& pcm,
                       SampleTarget target, uint16_t channels, int32_t* block) {
  // The size is the host's 32-bit count: a longer save announces the most it can.
  const uint64_t total = pcm.outputBytes();
  const int32_t announced = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
  HGLOBAL handle = filter.openOutput(request.out.c_str(), static_cast<int32_t>(target.rate),
                                     static_cast<int16_t>(target.bits), static_cast<int16_t>(channels), announced,
                                     block, static_cast<int32_t>(request.key));
  if (handle == nullptr) {
    Fail("the filter could not open the file %s", request.out.c_str());
    return nullptr;
  }
  Print("opened: rate %u bits %d channels %u data %llu block size %d\n", target.rate, target.bits, channels,
        static_cast<unsigned long long>(total), *block);
  return handle;
}

// The bytes each write offers: the block the filter asked for, in whole
// sample frames. A block it cannot have meant is replaced, and sound cleared.
int32_t WriteStep(int32_t block, size_t frame, bool* sound) {
  int32_t step = block;
  if (step <= 0 || step > kMaxBlockSize) {
    Fail("the filter asked for blocks of %d bytes; writing %d", block, kWriteBlockSize);
    step = kWriteBlockSize;
    *sound = false;
  }
  step = static_cast<int32_t>(step / frame * frame);
  return step == 0 ? static_cast<int32_t>(frame) : step;
}

struct Feed {
  int writes = 0;
  uint64_t consumed = 0;
  bool refused = false;  // a write took nothing, or more than it was offered
};

// Hands the converted PCM to the filter: each write offers the next step
// bytes from where the filter stopped taking.
Feed FeedFilter(const Filter& filter, HGLOBAL handle, PcmConverter* pcm, int32_t step) {
  std::vector<uint8_t> window(static_cast<size_t>(step));
  size_t held = pcm->Read(window.data(), window.size());
  Feed feed;
  while (held > 0) {
    const int32_t length = static_cast<int32_t>(held);
    int32_t took = filter.writeOutput(handle, window.data(), length);
    ++feed.writes;
    if (took <= 0 || took > length) {
      Fail("write %d consumed %d of %d bytes", feed.writes, took, length);
      feed.refused = true;
      break;
    }
    feed.consumed += static_cast<uint64_t>(took);
    held -= static_cast<size_t>(took);
    std::memmove(window.data(), window.data() + took, held);
    held += pcm->Read(window.data() + held, window.size() - held);
  }
  return feed;
}

int CommandEncode(const Filter& filter, const Options& options) {
  EncodeRequest request;
  if (!ReadEncodeRequest(options, &request)) return kExitUsage;
  WavReader reader;
  std::string error;
  if (!OpenWav(request.in, &reader, &error)) {
    Fail("%s", error.c_str());
    return kExitHostFile;
  }
  const WavFormat& wav = reader.format();
  Print("input: %u Hz, %u channels, %s, %llu bytes\n", wav.sampleRate, wav.channels,
        wav.formatTag == kWavPcm ? "16-bit PCM" : "32-bit float", static_cast<unsigned long long>(reader.dataBytes()));
  if (!ChooseSettingsKey(filter, options, &request.key)) return kExitHostFile;
  const SampleTarget target = SuggestedTarget(filter, wav, request.key);
  // The WAV is converted as the filter takes it, a block at a time.
  PcmConverter pcm(wav, reader.dataBytes() / wav.FrameBytes(), target.rate, target.bits, SourceOf(&reader),
                   static_cast<size_t>(request.chunkFrames));
  if (pcm.resampling()) Print("resampled: %u Hz to %u Hz (linear)\n", wav.sampleRate, target.rate);
  if (target.bits != wav.bitsPerSample) Print("converted: %u-bit to 16-bit\n", wav.bitsPerSample);
  int32_t block = 0;
  HGLOBAL handle = OpenForWriting(filter, request, pcm, target, wav.channels, &block);
  if (handle == nullptr) return kExitFilterFailed;
  bool sound = WriteTagFields(filter, handle, options);
  const int32_t step = WriteStep(block, pcm.outputFrameBytes(), &sound);
  Flush();
  const Feed feed = FeedFilter(filter, handle, &pcm, step);
  filter.closeOutput(handle);
  Print("writes: %d\nbytes consumed: %llu of %llu\n", feed.writes, static_cast<unsigned long long>(feed.consumed),
        static_cast<unsigned long long>(pcm.outputBytes()));
  Print("output size: %lld\n", FileSize(request.out));
  if (pcm.inputEndedEarly()) {
    Fail("cannot read %s to the end of its data", request.in.c_str());
    return kExitHostFile;
  }
  return sound && !feed.refused ? kExitOk : kExitFilterFailed;
}

int CommandRetag(const Filter& filter, const Options& options) {
  if (!NeedArguments(options, 2, "FILTER FILE") || !TagOptionsValid(options)) return kExitUsage;
  const std::string file = WindowsPath(options.positional[1]);
  Print("size before: %lld\n", FileSize(file));
  HGLOBAL handle = filter.openUpdate(file.c_str());
  if (handle == nullptr) {
    Fail("the filter could not open the file %s", file.c_str());
    return kExitFilterFailed;
  }
  int status = WriteTagFields(filter, handle, options) ? kExitOk : kExitFilterFailed;
  filter.closeOutput(handle);
  Print("size after: %lld\n", FileSize(file));
  return status;
}

int CommandOptions(const Filter& filter, const Options& options) {
  if (!NeedArguments(options, 1, "FILTER")) return kExitUsage;
  long long rate = 44100, channels = 2, bits = 16, key = 0;
  if (!NumberOption(options, "--rate", 0, INT32_MAX, &rate) || !NumberOption(options, "--channels", 0, 65535, &channels) ||
      !NumberOption(options, "--bits", 0, 65535, &bits) || !NumberOption(options, "--key", INT32_MIN, INT32_MAX, &key))
    return kExitUsage;
  HWND owner = nullptr;
  if (const std::string* kind = options.Value("--owner")) {
    if (*kind == "hidden") {
      owner = CreateWindowExA(0, "STATIC", "flthost", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      if (owner == nullptr) Fail("cannot create the hidden owner window; the dialog gets none");
    } else if (*kind != "none") {
      Fail("--owner wants none or hidden, not \"%s\"", kind->c_str());
      return kExitUsage;
    }
  }
  Flush();
  int32_t chosen = filter.getOptions(owner, reinterpret_cast<HINSTANCE>(filter.module), static_cast<int32_t>(rate),
                                     static_cast<uint16_t>(channels), static_cast<uint16_t>(bits),
                                     static_cast<int32_t>(key));
  if (owner != nullptr) DestroyWindow(owner);
  Print("settings key: %d\n", chosen);
  if (chosen != 0) {
    Print("configuration: %s\n", ReadConfiguration(filter.settingsFile, chosen).c_str());
    Print("settings file: %s\n", filter.settingsFile.c_str());
  }
  return kExitOk;
}

struct Command {
  const char* name;
  int (*run)(const Filter&, const Options&);
};
const Command kCommands[] = {
    {"info", CommandInfo},     {"probe", CommandProbe}, {"decode", CommandDecode},   {"tags", CommandTags},
    {"encode", CommandEncode}, {"retag", CommandRetag}, {"options", CommandOptions},
};

}  // namespace

int main(int argc, char** argv) {
  InitializeCriticalSection(&g_printLock);
  std::setvbuf(stdout, nullptr, _IOFBF, kOutputBuffer);
  SetUnhandledExceptionFilter(OnCrash);
  Options options;
  std::string error;
  if (!ParseArguments(argc, argv, &options, &error)) {
    Fail("%s (see --help)", error.c_str());
    return kExitUsage;
  }
  if (options.Has("--help")) {
    Print("%s", kUsage);
    return kExitOk;
  }
  const Command* command = nullptr;
  for (const Command& c : kCommands)
    if (options.command == c.name) command = &c;
  if (command == nullptr) {
    Fail(options.command.empty() ? "no command given (see --help)" : "unknown command \"%s\" (see --help)",
         options.command.c_str());
    return kExitUsage;
  }
  if (options.positional.empty()) {
    Fail("%s wants the filter module first (see --help)", options.command.c_str());
    return kExitUsage;
  }
  long long timeout = 0;
  if (!NumberOption(options, "--timeout", 0, 86400, &timeout)) return kExitUsage;
  static Watcher watcher;
  HANDLE watching = nullptr;
  if (const std::string* answer = options.Value("--answer")) {
    if (*answer != "ok" && *answer != "cancel") {
      Fail("--answer wants ok or cancel, not \"%s\"", answer->c_str());
      return kExitUsage;
    }
    watcher.thread = GetCurrentThreadId();
    watcher.button = *answer == "ok" ? IDOK : IDCANCEL;
    watching = CreateThread(nullptr, 0, WatchWindows, &watcher, 0, nullptr);
  }
  if (timeout > 0)
    CreateThread(nullptr, 0, Timeout, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(timeout)), 0, nullptr);

  Filter filter;
  const int status = LoadFilter(options.positional[0], options.Value("--inidir"), &filter)
                         ? command->run(filter, options)
                         : kExitLoad;
  std::fflush(stdout);
  EndWatching(&watcher, watching);
  // Straight out: the watcher thread must not outlive the module it may be clicking in.
  ExitProcess(static_cast<UINT>(status));
}
