// The floating-point settings the engine libraries were built for, held for
// the length of a call into them. The host's threads may run with settings
// of their own (single precision, exceptions unmasked, as some hosts do).
// Under such settings the C runtime's x87 maths would give other values to
// the encoder's tables, which the library shares between all its instances
// and writes again at every set-up, so one thread's settings would reach
// another thread's encode; and an unmasked exception raised inside a library
// would end the host. The host's settings are restored on the way out, with
// the pending exception flags cleared first, so that none raised inside is
// delivered to the host as an exception later.
#pragma once

#include <cstdint>

class FloatEnvironment {
 public:
#if defined(_WIN32) && defined(__i386__)
  FloatEnvironment() {
    __asm__ __volatile__("fnstcw %0" : "=m"(x87_));
    __asm__ __volatile__("stmxcsr %0" : "=m"(sse_));
    const uint16_t x87 = kX87Default;
    const uint32_t sse = kSseDefault;
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(x87));
    __asm__ __volatile__("ldmxcsr %0" : : "m"(sse));
  }
  ~FloatEnvironment() {
    const uint32_t sse = sse_ & ~kSseFlags;
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(x87_));
    __asm__ __volatile__("ldmxcsr %0" : : "m"(sse));
  }
#else
  // Natively the process is our own test's, with the platform's defaults.
  FloatEnvironment() {}
#endif
  FloatEnvironment(const FloatEnvironment&) = delete;
  FloatEnvironment& operator=(const FloatEnvironment&) = delete;

 private:
#if defined(_WIN32) && defined(__i386__)
  // Windows' own start values: 53-bit precision, round to nearest, all masked.
  static constexpr uint16_t kX87Default = 0x027F;
  static constexpr uint32_t kSseDefault = 0x1F80;
  static constexpr uint32_t kSseFlags = 0x003F;
  uint16_t x87_;
  uint32_t sse_;
#endif
};
