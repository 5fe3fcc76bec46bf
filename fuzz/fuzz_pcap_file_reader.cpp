// Any file that starts like a classic pcap file: the project's own reader
// must deliver exactly what libpcap delivers from it (records, read results,
// error words), and never read past the file.
//
// Input: the file's bytes after its first four; byte 0 of the input picks the
// magic number and byte order, so most inputs reach the records.
#include "tests/support/pcap_records.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kMagics[4][4] = {{0xD4, 0xC3, 0xB2, 0xA1},
                                   {0xA1, 0xB2, 0xC3, 0xD4},
                                   {0x4D, 0x3C, 0xB2, 0xA1},
                                   {0xA1, 0xB2, 0x3C, 0x4D}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool loaded = LoadPacketDll();
  if (!loaded || size == 0)
    return 0;
  std::vector<uint8_t> file(kMagics[data[0] & 3], kMagics[data[0] & 3] + 4);
  file.insert(file.end(), data + 1, data + size);
  const int fd = memfd_create("pcap", MFD_CLOEXEC);
  if (fd < 0)
    return 0;
  if (write(fd, file.data(), file.size()) == ssize_t(file.size())) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int32_t perRead = 1 + (data[0] >> 2) % 4;
    bool opened = false, libpcapOpened = false;
    const PcapReadLog ours = ReadAllRecords(path, false, perRead, &opened);
    const PcapReadLog theirs = ReadAllRecords(path, true, perRead, &libpcapOpened);
    if (opened != libpcapOpened || ours != theirs)
      std::abort();
  }
  close(fd);
  return 0;
}
