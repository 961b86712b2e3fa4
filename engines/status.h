// The statuses of both engines. The top two bits are the class: 00 success,
// 01 information (the work was done, with something to note), 10 warning (the
// work was not done; the instance goes on as it was), 11 error. Bits 16-27
// name the engine (0x101 the decoder, 0x102 the encoder, 0 both), the low 16
// bits the status. Library codes become these at each engine's boundary.
#pragma once

#include <cstdint>

using EngineStatus = uint32_t;

constexpr EngineStatus kEngineOk = 0x00000000;
constexpr EngineStatus kEngineOutOfMemory = 0xC0000002;
constexpr EngineStatus kEngineInvalidInstance = 0xC0000003;  // null, foreign or destroyed
constexpr EngineStatus kEngineFailure = 0xC0000004;          // any other failure, null out-pointers included

inline bool EngineSucceeded(EngineStatus status) { return (status >> 30) <= 1; }
