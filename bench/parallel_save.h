// dll_bench's measures of long saves coded in segments (engines/segments.h).
#pragma once

#include "tests/common/filter_loader.h"

// `dll_bench parallel-save <minutes> [vbr quality]`: a save of that many
// minutes of stereo music at 44.1 kHz through the module, with the process
// held to 1, 2, 4 and 8 processors (the module takes one worker per
// processor), against libmp3lame driven directly on one processor; one
// line per processor count with the time, the speed-up and whether the
// file equals the one-processor file byte for byte.
int CommandParallelSave(const zebtest::FilterExports& f, int minutes, int vbrQuality);

// `dll_bench seams <seconds>`: the seam table over the signal set, the
// engine saving in segments against one instance: per-frame SNR against
// the source next to the joins and elsewhere, and the difference to one
// instance's. One line per signal and coding.
int CommandSeams(int seconds);
