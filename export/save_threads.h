// A long save coded on the machine's cores (engines/segments.h).
#pragma once

#include <cstdint>

#include "engines/encoder.h"

// Workers for a save announced to hold dataSize bytes: the processors the
// process may use, at most 8. A save too short for segments, or one for
// which threads or memory cannot be had, stays on one engine instance.
void UseSaveThreads(Encoder* encoder, int32_t dataSize);
