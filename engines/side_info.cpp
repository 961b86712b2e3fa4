/*
 * Reads from a frame's side info what joining two streams needs: how far its main data reaches
 * back, where its own main data area starts, and the block type of each granule and channel.
 * ReadSideInfo checks the header, then steps through the fields in stream order with BitReader, as
 * skipped fields fix the place of later ones. BlockSequenceLegal then compares block types across
 * a join.
 */
#include "engines/side_info.h"

#include "formats/frame_header.h"

namespace {

// Takes bits from the top of each byte down: bit 10 is byte 1 shifted right by 5. Past the end it
// yields zeros but keeps counting, so one Overran check after all reads is enough.
class BitReader {
 public:
  BitReader(const uint8_t* bytes, size_t length) : bytes_(bytes), bits_(length * 8) {}
  uint32_t Read(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++at_) {
      const uint32_t bit = at_ < bits_ ? (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u : 0u;
      v = (v << 1) | bit;
    }
    return v;
  }
  bool Overran() const { return at_ > bits_; }

 private:
  const uint8_t* bytes_;
  size_t bits_;
  size_t at_ = 0;
};

}  // namespace

// Takes no length: sideInfo must have two readable bytes.
int32_t ReadMainDataBegin(const uint8_t* sideInfo, bool mpeg1) {
  BitReader r(sideInfo, 2);
  return static_cast<int32_t>(r.Read(MainDataBeginBits(mpeg1)));
}

// On false, *out is left untouched.
bool ReadSideInfo(const uint8_t* frame, size_t length, SideInfo* out) {
  FrameHeader h{};
  if (ParseFrameHeader(frame, length, &h) != ParseResult::Ok || h.frameLength > length) return false;
  const size_t start = kFrameHeaderSize + (h.crcProtected ? kFrameCrcSize : 0);
  if (start + static_cast<size_t>(h.sideInfoSize) > length) return false;
  const bool mpeg1 = h.version == MpegVersion::Mpeg1;
  const int channels = h.channels;
  BitReader r(frame + start, static_cast<size_t>(h.sideInfoSize));
  SideInfo s{};
  s.granules = mpeg1 ? 2 : 1;
  s.channels = channels;
  s.mainDataStart = static_cast<int32_t>(start) + h.sideInfoSize;
  s.mainDataBegin = static_cast<int32_t>(r.Read(MainDataBeginBits(mpeg1)));
  r.Read(mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));  // private bits
  if (mpeg1) r.Read(4 * channels);                                     // scfsi
  for (int gr = 0; gr < s.granules; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      r.Read(12 + 9 + 8);            // part2_3_length, big_values, global_gain
      r.Read(mpeg1 ? 4 : 9);         // scalefac_compress
      if (r.Read(1) != 0) {          // window switching
        s.blockType[gr][ch] = static_cast<int>(r.Read(2));
        // These 20 bits and the 2 above equal the other branch's 22, so both leave the reader at
        // the same field.
        r.Read(1 + 2 * 5 + 3 * 3);   // mixed flag, two tables, subblock gains
      } else {
        s.blockType[gr][ch] = kBlockNormal;
        r.Read(3 * 5 + 4 + 3);       // three tables, region counts
      }
      r.Read(mpeg1 ? 3 : 2);         // (preflag,) scalefac_scale, count1 table
    }
  }
  if (r.Overran()) return false;
  *out = s;
  return true;
}

// Legal when both sides of the boundary have the short window slope or neither has: start then
// stop passes, normal then short does not.
bool BlockSequenceLegal(int previous, int next) {
  const bool shortNext = next == kBlockShort || next == kBlockStop;
  const bool shortPrevious = previous == kBlockStart || previous == kBlockShort;
  return shortNext == shortPrevious;
}
