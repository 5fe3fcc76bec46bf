// Any bytes as the capture helper's stream of cooked records, in two pieces
// as a pipe may deliver them: records are handed on only whole and within
// the bytes given.
#include "capture/cooked_stream.h"

#include <cstddef>
#include <cstdint>

namespace {
volatile size_t sink; // keeps the reads below from being optimised away
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TCookedStreamReader reader(-1);
  size_t handed = 0;
  const auto visit = [&handed](std::span<const uint8_t> bytes, uint32_t wireLength,
                               const sockaddr_ll &, const timespec &) {
    // Touch every byte handed on, so the sanitizer sees a read past them.
    for (const uint8_t byte : bytes)
      handed += byte;
    handed += wireLength;
  };
  const size_t half = size / 2;
  reader.Take({data, half}, visit);
  reader.Take({data + half, size - half}, visit);
  sink = handed;
  return 0;
}
