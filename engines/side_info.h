// The parts of a Layer III frame's side information that joining two coded
// streams needs: where the frame's main data begins and which block type
// each granule of each channel uses.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kBlockNormal = 0;
constexpr int kBlockStart = 1;
constexpr int kBlockShort = 2;
constexpr int kBlockStop = 3;

struct SideInfo {
  int32_t mainDataBegin;  // bytes of main data that lie before this frame's side information
  int32_t mainDataStart;  // offset in the frame where its own main-data area begins
  int granules;           // 2 (MPEG-1) or 1
  int channels;
  int blockType[2][2];    // [granule][channel]
};

// False when frame (length bytes, a whole frame) is no Layer III frame.
bool ReadSideInfo(const uint8_t* frame, size_t length, SideInfo* out);

// main_data_begin, the side information's first field: its width in bits,
// the most bytes it can reach back, and the field alone (sideInfo holds at
// least the side information's first two bytes).
constexpr int MainDataBeginBits(bool mpeg1) { return mpeg1 ? 9 : 8; }
constexpr int32_t kMaxMainDataBegin = (1 << MainDataBeginBits(true)) - 1;
int32_t ReadMainDataBegin(const uint8_t* sideInfo, bool mpeg1);

// Whether a granule of block type `next` may follow one of type `previous`
// in a channel: a short block is entered through a start block and left
// through a stop block.
bool BlockSequenceLegal(int previous, int next);
