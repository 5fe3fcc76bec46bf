// The project's own reader of classic pcap files against libpcap on the same
// files, sound and damaged: the records, the read results and the error
// words must be the same, so which reader read a file never shows.
#include "savefile/pcap_file_reader.h"

#include "tests/support/pcap_records.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A capture file written byte by byte, so every field can be made wrong.
struct FileShape {
  uint32_t magic = 0xA1B2C3D4;
  bool bigEndian = false;
  uint16_t major = 2;
  uint16_t minor = 4;
  uint32_t snapLen = 65535;
  uint32_t linkType = 1;
  struct Record {
    uint32_t seconds;
    uint32_t fraction;
    uint32_t caplen; // as the header says
    uint32_t len;
    size_t present; // bytes of data actually written
  };
  std::vector<Record> records;
  size_t cutAt = SIZE_MAX; // the file ends here

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    const auto put = [&](uint32_t value, int size) {
      for (int i = 0; i < size; ++i) {
        const int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
        out.push_back(uint8_t(value >> shift));
      }
    };
    put(magic, 4);
    put(major, 2);
    put(minor, 2);
    put(0, 4);
    put(0, 4);
    put(snapLen, 4);
    put(linkType, 4);
    for (const Record &r : records) {
      put(r.seconds, 4);
      put(r.fraction, 4);
      put(r.caplen, 4);
      put(r.len, 4);
      for (size_t i = 0; i < r.present; ++i)
        out.push_back(uint8_t(out.size() * 7));
    }
    if (cutAt < out.size())
      out.resize(cutAt);
    return out;
  }
};

FileShape sound() {
  FileShape shape;
  for (uint32_t i = 0; i < 7; ++i)
    shape.records.push_back({1700000000u + i, 1000u * i + 1, 60 + i, 60 + i, 60 + i});
  return shape;
}

class PcapFileReaderVsLibpcap : public ::testing::Test {
protected:
  void SetUp() override {
    if (!LoadPacketDll())
      GTEST_SKIP() << "libpcap is not installed";
  }
  std::string write(const FileShape &shape) {
    const std::string path = temp_.path() + "/file.pcap";
    const std::vector<uint8_t> bytes = shape.bytes();
    std::FILE *file = std::fopen(path.c_str(), "wb");
    EXPECT_TRUE(file);
    if (file) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
      std::fclose(file);
    }
    return path;
  }
  TempFolder temp_{"pcap_reader"};
};

TEST_F(PcapFileReaderVsLibpcap, DeliverTheSameRecordsResultsAndErrors) {
  struct Case {
    const char *what;
    FileShape shape;
    bool ownReader; // the file is one the own reader takes
  };
  std::vector<Case> cases;
  cases.push_back({"sound, microseconds", sound(), true});
  {
    FileShape s = sound();
    s.bigEndian = true;
    cases.push_back({"written big-endian", s, true});
  }
  {
    FileShape s = sound();
    s.magic = 0xA1B23C4D;
    for (auto &r : s.records)
      r.fraction = 999999999u - r.fraction;
    cases.push_back({"nanosecond time stamps", s, true});
  }
  {
    FileShape s = sound();
    s.records[2].seconds = 0xFFFFFFF0u; // a negative time stamp
    s.records[3].len = 1514;            // cut by the capture's snap length
    cases.push_back({"odd time stamp and a cut record", s, true});
    s.bigEndian = true;
    cases.push_back({"odd time stamp, written big-endian", s, true});
  }
  {
    FileShape s = sound();
    s.snapLen = 64;
    s.records[4] = {5, 5, 100, 100, 100}; // longer than the file's snap length
    cases.push_back({"record past the snap length", s, true});
  }
  {
    FileShape s = sound();
    s.snapLen = 0; // taken as the largest
    s.records[1] = {5, 5, 70000, 70000, 70000};
    cases.push_back({"no snap length", s, true});
    s.snapLen = 0x80000000u; // negative, as libpcap reads it
    cases.push_back({"negative snap length", s, true});
  }
  {
    FileShape s = sound();
    s.records[3].caplen = 262145;
    cases.push_back({"capture length past any snap length", s, true});
  }
  {
    FileShape s = sound();
    s.snapLen = 300000;
    s.records[3].caplen = 262145;
    cases.push_back({"capture length past the maximum", s, true});
  }
  cases.push_back({"only the file header", FileShape{}, true});
  for (size_t cut : {24u + 10u, 24u + 16u + 30u, 24u + 2 * 76u + 5u}) {
    FileShape s = sound();
    s.cutAt = cut;
    cases.push_back({"cut short", s, true});
  }
  {
    FileShape s = sound();
    s.snapLen = 64;
    s.records[6] = {5, 5, 100, 100, 100};
    const size_t start = s.bytes().size() - 116;
    for (size_t cut : {start + 16 + 30, start + 16 + 80}) {
      s.cutAt = cut;
      cases.push_back({"cut in a record past the snap length", s, true});
    }
  }
  {
    FileShape s = sound();
    s.minor = 3;
    cases.push_back({"version 2.3", s, false});
  }
  {
    FileShape s = sound();
    s.linkType = 113;
    cases.push_back({"Linux cooked", s, false});
  }
  {
    FileShape s = sound();
    s.linkType = 1 | 0x10000000; // with an FCS length
    cases.push_back({"Ethernet with FCS bits", s, false});
  }
  {
    FileShape s = sound();
    s.magic = 0x0A0D0D0A; // pcapng's first block
    cases.push_back({"not pcap", s, false});
  }

  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write(c.shape);
    for (const int32_t perRead : {3, 0}) {
      SCOPED_TRACE("records per read " + std::to_string(perRead));
      bool opened = false, own = false, libpcapOpened = false;
      const PcapReadLog ours = ReadAllRecords(path, false, perRead, &opened, &own);
      const PcapReadLog theirs = ReadAllRecords(path, true, perRead, &libpcapOpened);
      EXPECT_EQ(opened, libpcapOpened);
      EXPECT_EQ(own, c.ownReader);
      EXPECT_EQ(ours.records, theirs.records);
      EXPECT_EQ(ours.results, theirs.results);
      EXPECT_EQ(ours.error, theirs.error);
    }
  }
}

// The reader's buffer holds several records at once and moves a record that
// straddles two reads: many records of every size cross those edges.
TEST_F(PcapFileReaderVsLibpcap, AgreeAcrossManyBlocks) {
  FileShape shape;
  shape.snapLen = 262144;
  uint32_t size = 1;
  for (uint32_t i = 0; i < 400; ++i) {
    size = (size * 48271u) % 70001u;
    shape.records.push_back({i, i, size, size + 10, size});
  }
  const std::string path = write(shape);
  bool own = false;
  const PcapReadLog ours = ReadAllRecords(path, false, 64, nullptr, &own);
  EXPECT_TRUE(own);
  EXPECT_EQ(ours.records.size(), 400u);
  EXPECT_EQ(ours, ReadAllRecords(path, true, 64));
}

} // namespace
