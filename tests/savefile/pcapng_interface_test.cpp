// The adapter's address from a pcapng file's interface description: found in
// either byte order and behind other blocks, and nothing made up from a
// damaged or cut file.
#include "savefile/pcapng_interface.h"

#include "tests/support/pcapng_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

using Mac = std::array<uint8_t, 6>;
constexpr Mac kMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr Mac kOtherMac{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
// The section header block takes 28 bytes; the first interface description
// follows: its length at 32, link type at 36, the option's code at 44, its
// length at 46 and the address at 48.
constexpr size_t kFirstInterface = 28;

const std::vector<PcapRecord> kOneFrame{{1700000000, 0, std::vector<uint8_t>(60, 0xAB)}};

TEST(PcapngInterfaceMac, FoundWhereGivenAndNeverMadeUp) {
  const auto bytes = [](std::vector<PcapngInterface> interfaces, bool bigEndian = false) {
    return PcapngBytes(interfaces, kOneFrame, bigEndian);
  };
  const auto patched = [](std::vector<uint8_t> file, size_t at, uint8_t value) {
    file[at] = value;
    return file;
  };
  const std::vector<uint8_t> good = bytes({{1, kMac}});
  struct Case {
    const char *why;
    std::vector<uint8_t> file;
    std::optional<Mac> mac;
  };
  const Case cases[] = {
      {"little-endian", good, kMac},
      {"big-endian", bytes({{1, kMac}}, true), kMac},
      {"the first Ethernet interface's", bytes({{113, kOtherMac}, {1, kMac}, {1, kOtherMac}}),
       kMac},
      {"no address given", bytes({{1, std::nullopt}}), std::nullopt},
      {"an address all zero", bytes({{1, Mac{}}}), std::nullopt},
      {"no interface description", bytes({}), std::nullopt},
      {"cut inside the interface description",
       std::vector<uint8_t>(good.begin(), good.begin() + 50), std::nullopt},
      {"an option longer than its block", patched(good, 46, 200), std::nullopt},
      {"an address option of 5 bytes", patched(good, 46, 5), std::nullopt},
      {"a block length not a multiple of 4", patched(good, kFirstInterface + 4, 37), std::nullopt},
      {"a block length below its framing", patched(good, kFirstInterface + 4, 8), std::nullopt},
      {"a block length past the file", patched(good, kFirstInterface + 5, 1), std::nullopt},
      {"a classic pcap file", std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0},
       std::nullopt},
      {"an unknown byte-order magic", patched(good, 8, 0), std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(PcapngInterfaceMac(c.file), c.mac);
  }
}

TEST(PcapngInterfaceMac, ReadsOnlyRegularFiles) {
  TempFolder folder{"pcapng"};
  const std::string file = folder.path() + "/with-mac.pcapng";
  ASSERT_TRUE(WritePcapngFile(file, {{1, kMac}}, kOneFrame));
  EXPECT_EQ(PcapngFileMac(file), kMac);
  EXPECT_EQ(PcapngFileMac(folder.path() + "/absent.pcapng"), std::nullopt);
  // A pipe's bytes are libpcap's to read: nothing is taken from it here.
  const std::string fifo = folder.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<uint8_t> written = PcapngBytes({{1, kMac}}, kOneFrame);
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC); // waits for a reader
    if (fd >= 0) {
      EXPECT_EQ(write(fd, written.data(), written.size()), ssize_t(written.size()));
      close(fd);
    }
  });
  EXPECT_EQ(PcapngFileMac(fifo), std::nullopt);
  const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> readBack(written.size() + 1);
  size_t got = 0;
  for (ssize_t n; (n = read(fd, readBack.data() + got, readBack.size() - got)) > 0;)
    got += size_t(n);
  close(fd);
  writer.join();
  readBack.resize(got);
  EXPECT_EQ(readBack, written) << "every byte still there for libpcap";
}

} // namespace
