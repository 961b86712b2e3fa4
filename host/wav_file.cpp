/*
 * Finds the format and the samples of a RIFF file by walking its chunks, and writes such files
 * with a fixed 44-byte header. WavReader::Open leaves the file at the first sample byte, and Read
 * goes on from there, counting dataLeft_ down. On the writing side Create puts down provisional
 * sizes, Write appends and counts, and Finish goes back to patch the sizes. A failed step sets
 * failed_, which stays set and stops the later writing.
 */
#include "host/wav_file.h"

#include <cstring>

#include "formats/byteorder.h"

namespace {

constexpr size_t kRiffHeaderSize = 12;  // "RIFF", size, "WAVE"
constexpr size_t kChunkHeaderSize = 8;  // id, size
constexpr size_t kRiffSizeOffset = 4;
constexpr size_t kWaveIdOffset = 8;
constexpr size_t kChunkSizeOffset = 4;

// Within a fmt chunk's body.
constexpr uint32_t kFormatFieldsSize = 16;  // what every format chunk holds
constexpr uint32_t kExtensibleFormatSize = 40;
constexpr size_t kFormatTagOffset = 0;
constexpr size_t kChannelsOffset = 2;
constexpr size_t kSampleRateOffset = 4;
constexpr size_t kByteRateOffset = 8;
constexpr size_t kBlockAlignOffset = 12;
constexpr size_t kBitsOffset = 14;
constexpr size_t kSubformatOffset = 24;  // the subformat GUID starts with the format tag

// The header the writer puts down: RIFF header, a 16-byte fmt chunk, the data chunk's header.
constexpr size_t kFormatChunkOffset = kRiffHeaderSize;
// 12 + 8 + 16 = 36, which makes the written header 44 bytes long.
constexpr size_t kDataChunkOffset = kFormatChunkOffset + kChunkHeaderSize + kFormatFieldsSize;
constexpr size_t kWrittenHeaderSize = kDataChunkOffset + kChunkHeaderSize;
constexpr uint64_t kRiffSizeLimit = 0xFFFFFFFFu;
// A RIFF size leaves out the file's first 8 bytes, so it is 36 plus the data. The limit of
// 4294967258 data bytes gives 4294967294; two more would pass 32 bits.
static_assert(kWavMaxDataBytes % 2 == 0 && kWrittenHeaderSize - kChunkHeaderSize + kWavMaxDataBytes <= kRiffSizeLimit &&
                  kWrittenHeaderSize - kChunkHeaderSize + kWavMaxDataBytes + 2 > kRiffSizeLimit,
              "the largest data whose RIFF size still fits");

// 64-bit positions: a data chunk may run to 4 GB, past what a 32-bit long reaches.
bool SeekTo(std::FILE* file, uint64_t offset) {
#ifdef _WIN32
  return fseeko64(file, static_cast<_off64_t>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Leaves the file at its end, so a caller has to seek before it reads.
bool SizeOf(std::FILE* file, uint64_t* size) {
#ifdef _WIN32
  if (fseeko64(file, 0, SEEK_END) != 0) return false;
  const _off64_t end = ftello64(file);
#else
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(file);
#endif
  // ftello reports failure as -1, which would turn into a huge unsigned size.
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return true;
}

bool ReadExactly(std::FILE* file, uint8_t* bytes, size_t count) { return std::fread(bytes, 1, count, file) == count; }

}  // namespace

WavReader::~WavReader() {
  if (file_ != nullptr) std::fclose(file_);
}

// A failure after fopen leaves the file open for the destructor to close.
WavStatus WavReader::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return WavStatus::CannotOpen;
  uint64_t size = 0;
  uint8_t riff[kRiffHeaderSize];
  if (!SizeOf(file_, &size) || !SeekTo(file_, 0)) return WavStatus::CannotOpen;
  if (size < kRiffHeaderSize || !ReadExactly(file_, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + kWaveIdOffset, "WAVE", 4) != 0)
    return WavStatus::NotRiffWave;

  bool haveFormat = false;
  bool haveData = false;
  uint64_t dataOffset = 0;
  uint64_t dataLength = 0;
  uint64_t at = kRiffHeaderSize;
  // Room for a whole chunk header also keeps size - body from wrapping below zero. Since at has 64
  // bits, a chunk size near 4 GB cannot overflow it.
  while (at + kChunkHeaderSize <= size) {
    uint8_t chunk[kChunkHeaderSize];
    // A break ends the walk but not the open: the chunks found so far still count.
    if (!SeekTo(file_, at) || !ReadExactly(file_, chunk, sizeof chunk)) break;
    const uint32_t chunkSize = ReadLE32(chunk + kChunkSizeOffset);
    const uint64_t body = at + kChunkHeaderSize;
    const uint64_t available = size - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (chunkSize < kFormatFieldsSize || available < kFormatFieldsSize) break;
      uint8_t fields[kExtensibleFormatSize];
      const bool extensible = chunkSize >= kExtensibleFormatSize && available >= kExtensibleFormatSize;
      if (!ReadExactly(file_, fields, extensible ? kExtensibleFormatSize : kFormatFieldsSize)) break;
      format_.formatTag = ReadLE16(fields + kFormatTagOffset);
      format_.channels = ReadLE16(fields + kChannelsOffset);
      format_.sampleRate = ReadLE32(fields + kSampleRateOffset);
      format_.bitsPerSample = ReadLE16(fields + kBitsOffset);
      // The subformat is read only when all 40 bytes were loaded; in a shorter chunk that part of
      // fields is unset and the tag stays kWavExtensible.
      if (format_.formatTag == kWavExtensible && extensible) format_.formatTag = ReadLE16(fields + kSubformatOffset);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      dataOffset = body;
      dataLength = chunkSize < available ? chunkSize : available;  // a cut file keeps what it has
      haveData = true;
    }
    // A chunk that runs past the end of the file has nothing behind it.
    if (chunkSize > available) break;
    // Chunks start at even offsets and the pad byte is not in the size: a body of 5 bytes at 20
    // puts the next chunk at 26.
    at = body + chunkSize + (chunkSize & 1);
  }
  if (!haveFormat) return WavStatus::NoFormatChunk;
  if (!haveData) return WavStatus::NoDataChunk;
  const uint32_t frame = format_.FrameBytes();
  // Done after the walk because the fmt chunk may follow the data. With 4-byte frames, 10 bytes of
  // data count as 8.
  dataBytes_ = frame != 0 ? dataLength / frame * frame : dataLength;
  dataLeft_ = dataBytes_;
  // The walk may have gone on to later chunks, so the file is set back to the samples.
  return SeekTo(file_, dataOffset) ? WavStatus::Ok : WavStatus::CannotOpen;
}

size_t WavReader::Read(void* buffer, size_t count) {
  if (file_ == nullptr) return 0;
  // Keeps chunks that follow the data from being read as samples.
  if (count > dataLeft_) count = static_cast<size_t>(dataLeft_);
  const size_t got = count != 0 ? std::fread(buffer, 1, count, file_) : 0;
  dataLeft_ = got < count ? 0 : dataLeft_ - got;  // a failed read ends the data
  return got;
}

WavWriter::~WavWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool WavWriter::Create(const std::string& path, const WavFormat& format) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  uint8_t header[kWrittenHeaderSize];
  const uint32_t frame = format.FrameBytes();
  std::memcpy(header, "RIFF", 4);
  // Until Finish patches it, the header describes a file without samples: RIFF size 36, data size
  // 0.
  WriteLE32(header + kRiffSizeOffset, static_cast<uint32_t>(kWrittenHeaderSize - kChunkHeaderSize));
  std::memcpy(header + kWaveIdOffset, "WAVE", 4);
  uint8_t* fmt = header + kFormatChunkOffset;
  std::memcpy(fmt, "fmt ", 4);
  WriteLE32(fmt + kChunkSizeOffset, kFormatFieldsSize);
  uint8_t* fields = fmt + kChunkHeaderSize;
  WriteLE16(fields + kFormatTagOffset, format.formatTag);
  WriteLE16(fields + kChannelsOffset, format.channels);
  WriteLE32(fields + kSampleRateOffset, format.sampleRate);
  WriteLE32(fields + kByteRateOffset, format.sampleRate * frame);
  WriteLE16(fields + kBlockAlignOffset, static_cast<uint16_t>(frame));
  WriteLE16(fields + kBitsOffset, format.bitsPerSample);
  std::memcpy(header + kDataChunkOffset, "data", 4);
  WriteLE32(header + kDataChunkOffset + kChunkSizeOffset, 0);
  failed_ = std::fwrite(header, 1, sizeof header, file_) != sizeof header;
  return !failed_;
}

bool WavWriter::Write(const void* bytes, size_t count) {
  // A block that does not fit is refused without setting failed_, so a smaller one may still be
  // taken.
  if (file_ == nullptr || failed_ || !Fits(count)) return false;
  if (count != 0 && std::fwrite(bytes, 1, count, file_) != count) failed_ = true;
  // This also grows after a short write, but failed_ then keeps Finish from patching the sum in.
  dataBytes_ += count;
  return !failed_;
}

bool WavWriter::Finish() {
  if (file_ == nullptr) return false;
  const uint64_t pad = dataBytes_ & 1;
  // The pad byte counts in the RIFF size but not in the data size: 5 data bytes give 42 and 5.
  const uint64_t riffSize = kWrittenHeaderSize - kChunkHeaderSize + dataBytes_ + pad;
  if (riffSize > kRiffSizeLimit) failed_ = true;
  // The pad has to be written before the first seek, while the file still stands at the end of the
  // data.
  if (!failed_ && pad != 0 && std::fputc(0, file_) == EOF) failed_ = true;
  uint8_t size[4];
  WriteLE32(size, static_cast<uint32_t>(riffSize));
  if (!failed_ && (!SeekTo(file_, kRiffSizeOffset) || std::fwrite(size, 1, 4, file_) != 4)) failed_ = true;
  WriteLE32(size, static_cast<uint32_t>(dataBytes_));
  if (!failed_ && (!SeekTo(file_, kDataChunkOffset + kChunkSizeOffset) || std::fwrite(size, 1, 4, file_) != 4))
    failed_ = true;
  // Closing flushes what is still buffered, so a full disk may show only here.
  if (std::fclose(file_) != 0) failed_ = true;
  // Keeps the destructor from closing the file a second time and makes a later Write return false.
  file_ = nullptr;
  return !failed_;
}
