// Any bytes as the start of a pcapng file: the search for the adapter's
// address reads only within them, and gives an address only from a whole
// Ethernet interface description.
#include "savefile/pcapng_interface.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so a read past the end meets the sanitizer.
  uint8_t *copy = static_cast<uint8_t *>(std::malloc(size ? size : 1));
  if (!copy)
    return 0;
  for (size_t i = 0; i < size; ++i)
    copy[i] = data[i];
  const auto mac = PcapngInterfaceMac(std::span<const uint8_t>(copy, size));
  if (mac && *mac == std::array<uint8_t, 6>{})
    std::abort(); // an all-zero address is no adapter's
  std::free(copy);
  return 0;
}
