/*
 * Checks InitFilters, which builds the handler table and the filter list from two folders. The
 * built-in handlers come first, then plug-in modules from the program folder in name order; a
 * module is refused when anyone but root or this user could have written it. Next come "All Data"
 * and the .flt files from the settings folder, in name order, with bad ones skipped. Each test
 * gets fresh folders and copies of the built test plug-ins, and TearDown unloads modules and
 * clears the table so tests never see each other's rows. Handlers write through sink into gItems,
 * which tests compare with what each plug-in prints.
 */
#include "filters/builtin_handlers.h"
#include "filters/filter_file.h"
#include "filters/handler_table.h"
#include "filters/ip_filter.h"
#include "filters/plugin_modules.h"
#include "packet/ip6_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef VANTOR_TEST_PLUGIN_DIR
#error "VANTOR_TEST_PLUGIN_DIR names the folder of the built test plug-ins"
#endif

namespace {

namespace fs = std::filesystem;

// Collects every text a handler passes to sink, in call order; SetUp empties it for each test.
std::vector<std::string> gItems;
void sink(const char *text) {
  gItems.emplace_back(text);
}

// Whether the library at `path` is loaded in this process right now.
bool isLoaded(const std::string &path) {
  // RTLD_NOLOAD returns a handle only for a library that is already mapped, and that handle counts
  // as a reference, so it is closed at once to leave the count as it was.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle)
    dlclose(handle);
  return handle != nullptr;
}

std::string filterText(const std::string &name, const std::string &dll = "Internal",
                       const std::string &proc = "FL_PrintTextMessage") {
  // AllProto -1 and forty zero number lines, the same values the "All Data" filter holds.
  std::string text = "version1\r\n" + name + "\r\n-1\r\n";
  for (int i = 0; i < 40; ++i)
    text += "0\r\n";
  // Empty SIP and DIP, zero ports and switches, then a handler count of 1 with its module and
  // procedure lines.
  text += "\r\n\r\n0\r\n0\r\n0\r\n0\r\n1\r\n" + dll + "\r\n" + proc + "\r\n";
  return text;
}

class InitFiltersTest : public ::testing::Test {
protected:
  // One folder stands for the program's own folder, where plug-ins are looked for; the other is
  // the settings folder with the .flt files.
  void SetUp() override {
    char exe[] = "/tmp/vantor-exe-XXXXXX";
    char settings[] = "/tmp/vantor-cfg-XXXXXX";
    ASSERT_NE(mkdtemp(exe), nullptr);
    ASSERT_NE(mkdtemp(settings), nullptr);
    exe_ = std::string(exe) + "/";
    settings_ = std::string(settings) + "/";
    gItems.clear();
  }
  void TearDown() override {
    // Releases the plug-ins InitFilters mapped, so the next test starts with none loaded.
    UnloadFilterModules();
    ClearFilterProcs();
    for (const std::string &folder : {exe_, settings_}) {
      // Some tests chmod these folders; 0700 gives the owner full rights back, whatever a test
      // set, before removal.
      chmod(folder.c_str(), 0700);
      fs::remove_all(folder);
    }
  }

  // Copies a built test plug-in into the executable folder under `name`.
  std::string install(const std::string &plugin, const std::string &name,
                      const std::string &folder = "") {
    std::string path = (folder.empty() ? exe_ : folder) + name;
    // Overwriting lets a test install the same built plug-in under several names.
    fs::copy_file(std::string(VANTOR_TEST_PLUGIN_DIR) + plugin + ".so", path,
                  fs::copy_options::overwrite_existing);
    // 0755 lets only the owner write; tests loosen it where they want a plug-in refused.
    chmod(path.c_str(), 0755);
    return path;
  }
  void writeFilter(const std::string &fileName, const std::string &content) {
    std::ofstream(settings_ + fileName, std::ios::binary) << content;
  }

  std::string exe_, settings_;
};

struct Row {
  std::string dll, proc, desc;
};

void expectRows(const std::vector<Row> &rows) {
  // Checks the whole table: its size, and for each row a resolved entry plus the module, procedure
  // and description given.
  ASSERT_EQ(FilterProcCount, static_cast<int32_t>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NE(FilterProcs[i].Proc, nullptr) << "row " << i;
    EXPECT_EQ(FilterProcs[i].DLLName, rows[i].dll) << "row " << i;
    EXPECT_EQ(FilterProcs[i].ProcName, rows[i].proc) << "row " << i;
    EXPECT_EQ(FilterProcs[i].Desc, rows[i].desc) << "row " << i;
  }
}

// The three built-ins, which are always the first rows and in this order.
const std::vector<Row> kBuiltIn = {
    {"Internal", "FL_PrintStdHead", "Print IP Header"},
    {"Internal", "FL_DumpMessage", "Dump IP Package"},
    {"Internal", "FL_PrintTextMessage", "Print Text Package"},
};

TEST_F(InitFiltersTest, WithoutPluginsOrFilesHoldsTheBuiltInsAndAllData) {
  // Names that only look like plug-ins are not loaded.
  install("same_name_a", "ltlower.so");
  install("same_name_a", "LTversioned.so.1");
  install("same_name_a", "libLTprefixed.so");
  // The settings folder yields only .flt files, so this text file adds no filter.
  writeFilter("notes.txt", filterText("Not a filter file"));

  InitFilters(exe_, settings_);
  expectRows(kBuiltIn);
  EXPECT_EQ(FilterProcs[0].Proc, FL_PrintStdHead);
  EXPECT_EQ(FilterProcs[1].Proc, FL_DumpMessage);
  EXPECT_EQ(FilterProcs[2].Proc, FL_PrintTextMessage);
  EXPECT_EQ(FilterDLLCount, 0);

  ASSERT_EQ(IPFilterCount, 1);
  const TIPFilter &all = IPFilters[0];
  EXPECT_EQ(all.Name, "All Data");
  // "All Data" takes every protocol (AllProto -1), with empty address lines and zero ports and
  // switches.
  EXPECT_EQ(all.AllProto, -1);
  EXPECT_EQ(all.Protos, (std::array<uint8_t, 8>{}));
  EXPECT_EQ(all.IcmpTypes, (std::array<uint8_t, 32>{}));
  EXPECT_TRUE(all.SIP.empty() && all.DIP.empty());
  EXPECT_EQ(all.SPort | all.DPort | all.IgZero | all.ReturnPkg, 0);
  // It runs two built-ins, the standard head and then the dump, and row 2 stays empty.
  ASSERT_EQ(all.ProcCount, 2);
  EXPECT_EQ(all.Procs[0].Proc, FL_PrintStdHead);
  EXPECT_EQ(all.Procs[1].Proc, FL_DumpMessage);
  EXPECT_EQ(all.Procs[1].DLLName, "Internal");
  EXPECT_EQ(all.Procs[2].Proc, nullptr);
  // InitFilters sets Returns for each filter it builds; UnloadFilterModules clears it again.
  for (const TIPFilter &filter : IPFilters)
    EXPECT_NE(filter.Returns, nullptr);
}

TEST_F(InitFiltersTest, RegistersWellBehavedHandlersAndSkipsTheRest) {
  // Installed out of order: the listing is sorted by name.
  install("unterminated_text", "LT6_unterminated.so");
  install("same_name_b", "LT5_sameB.so");
  install("same_name_a", "LT4_sameA.so");
  std::string zero = install("zero_count", "LT3_zero.so");
  std::string missing = install("missing_export", "LT2_missing.so");
  install("unexported_name", "LT1_unexported.so");

  InitFilters(exe_, settings_);

  const std::string longHandlerDesc(512, 'H');
  std::vector<Row> rows = kBuiltIn;
  // LT1 holds three handlers, but the name of the second is not exported, so only UN_First and
  // UN_Third become rows, at 3 and 4.
  rows.push_back({"LT1_unexported.so", "UN_First", "Unexported name handler 0"});
  rows.push_back({"LT1_unexported.so", "UN_Third", "Unexported name handler 2"});
  rows.push_back({"LT4_sameA.so", "SN_Handler", "Shared name handler A"});
  rows.push_back({"LT5_sameB.so", "SN_Handler", "Shared name handler B"});
  // The unterminated_text plug-in's description arrives as 512 characters.
  rows.push_back({"LT6_unterminated.so", "UT_Handler", longHandlerDesc});
  expectRows(rows);

  struct Module {
    std::string file, desc;
  } modules[] = {{"LT1_unexported.so", "Unexported name module"},
                 {"LT3_zero.so", "Zero count module 1.0"},
                 {"LT4_sameA.so", "Same name module A"},
                 {"LT5_sameB.so", "Same name module B"},
                 {"LT6_unterminated.so", std::string(512, 'D')}};
  // LT2_missing is not listed, because a module lacking a needed export is dropped; LT3_zero is
  // listed though it has no handlers.
  ASSERT_EQ(FilterDLLCount, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(FilterDLLs[i].Handle, nullptr);
    EXPECT_EQ(FilterDLLs[i].Path, exe_ + modules[i].file);
    EXPECT_EQ(FilterDLLs[i].Desc, modules[i].desc);
  }
  // A module without handlers stays loaded; one lacking an export is released.
  EXPECT_TRUE(isLoaded(zero));
  EXPECT_FALSE(isLoaded(missing));

  // The same procedure name in two modules: two rows, told apart by module.
  int32_t indexA = -1, indexB = -1;
  // The lookup uses module and procedure name together and reports the row: built-ins 0 to 2 and
  // LT1 at 3 and 4 put sameA at 5 and sameB at 6.
  TFilterProc procA = FindFilterProc("LT4_sameA.so", "SN_Handler", indexA);
  TFilterProc procB = FindFilterProc("LT5_sameB.so", "SN_Handler", indexB);
  EXPECT_EQ(indexA, 5);
  EXPECT_EQ(indexB, 6);
  ASSERT_TRUE(procA && procB);
  EXPECT_NE(procA, procB);

  TFilterPacket packet{};
  packet.FrameLen = 1514;
  // An empty but non-null payload, so a handler that reads it finds a terminated string.
  packet.Payload = reinterpret_cast<const uint8_t *>("");
  FilterProcs[5].Proc(&packet, sizeof packet, sink);
  FilterProcs[6].Proc(&packet, sizeof packet, sink);
  // A notification goes through the same entry, with VANTOR_NOTIFY_CAPSTOP in place of a packet
  // record.
  FilterProcs[6].Proc(VANTOR_NOTIFY_CAPSTOP, VANTOR_NOTIFY_SIZE, sink);
  // Row 3 is LT1's UN_First.
  FilterProcs[3].Proc(&packet, sizeof packet, sink);
  EXPECT_EQ(gItems,
            (std::vector<std::string>{"same_name_a packet 1514", "same_name_b packet 1514",
                                      "same_name_b notification 8", "unexported_name first"}));

  UnloadFilterModules();
  EXPECT_EQ(FilterDLLCount, 0);
  EXPECT_FALSE(isLoaded(zero));
  // Unloading also clears the Returns of the filters InitFilters built.
  EXPECT_EQ(IPFilters[0].Returns, nullptr);
}

// A plug-in runs with the program's capture rights, so one that any user
// could have replaced must not load.
TEST_F(InitFiltersTest, PluginsOthersMayWriteAreNotLoaded) {
  install("same_name_a", "LTa_good.so");
  std::string open = install("same_name_b", "LTb_open.so");
  // 0757 lets anyone write the file, so it must be refused.
  ASSERT_EQ(chmod(open.c_str(), 0757), 0);
  // A link to a library that lies in a folder anyone may write.
  std::string shared = exe_ + "shared/";
  ASSERT_TRUE(fs::create_directory(shared));
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  // The link's target lies in a world-writable folder.
  fs::create_symlink(install("zero_count", "zero.so", shared), exe_ + "LTc_link.so");

  InitFilters(exe_, settings_);
  ASSERT_EQ(FilterDLLCount, 1);
  EXPECT_EQ(FilterDLLs[0].Path, exe_ + "LTa_good.so");
  // Three built-ins plus the single handler of LTa_good; nothing from the refused file or link.
  EXPECT_EQ(FilterProcCount, 4);
  EXPECT_FALSE(isLoaded(open));

  // A folder anyone may write: nothing in it loads, not even a link to a
  // library kept safe elsewhere (anyone could have made or replaced it).
  UnloadFilterModules();
  std::string safe = settings_ + "safe/";
  ASSERT_TRUE(fs::create_directory(safe));
  ASSERT_EQ(chmod(safe.c_str(), 0755), 0);
  fs::create_symlink(install("same_name_a", "kept.so", safe), exe_ + "LTd_link.so");
  // Now the program folder itself is world-writable.
  ASSERT_EQ(chmod(exe_.c_str(), 0777), 0);
  InitFilters(exe_, settings_);
  EXPECT_EQ(FilterDLLCount, 0);
  // The built-ins stay registered even though no module loads.
  expectRows(kBuiltIn);
}

// Only what no one but root or this user could have written or swapped in
// is loaded, and what is checked is what is loaded: a link is not followed
// on the last step, a FIFO does not block the start.
TEST_F(InitFiltersTest, OnlyPluginsNoOneElseCouldHaveWrittenLoad) {
  install("same_name_a", "LTa_good.so");
  const std::string group = install("same_name_b", "LTb_group.so");
  // 0775 lets the group write the file, so it must be refused.
  ASSERT_EQ(chmod(group.c_str(), 0775), 0);
  const std::string other = install("zero_count", "LTc_other.so");
  const bool asRoot = geteuid() == 0;
  // As root the copy would be root's own file; giving it to uid 65534 makes it someone else's.
  // Without root it stays this user's file.
  if (asRoot)
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0); // nobody's file
  // A FIFO named like a plug-in: opening it for reading would wait for a writer, yet InitFilters
  // must return.
  ASSERT_EQ(mkfifo((exe_ + "LTd_fifo.so").c_str(), 0644), 0);
  const std::string safe = settings_ + "safe/";
  ASSERT_TRUE(fs::create_directory(safe));
  // The link is refused even though its target's folder is safe, because a link at the last step
  // is not followed.
  fs::create_symlink(install("unterminated_text", "kept.so", safe), exe_ + "LTe_link.so");

  InitFilters(exe_, settings_);
  // As root only LTa_good loads; otherwise LTc_other, this user's own file, loads too and stays
  // loaded with no handlers.
  ASSERT_EQ(FilterDLLCount, asRoot ? 1 : 2);
  EXPECT_EQ(FilterDLLs[0].Path, exe_ + "LTa_good.so");
  EXPECT_FALSE(isLoaded(group));

  // A folder its group may write: nothing in it loads.
  UnloadFilterModules();
  ASSERT_EQ(chmod(group.c_str(), 0755), 0);
  // The plug-in is 0755 again, but its folder is now group-writable, so nothing in it loads.
  ASSERT_EQ(chmod(exe_.c_str(), 0775), 0);
  InitFilters(exe_, settings_);
  EXPECT_EQ(FilterDLLCount, 0);
}

TEST_F(InitFiltersTest, LoadsFilterFilesInNameOrderAndSkipsBadOnes) {
  install("same_name_a", "LTsame.so");
  // Written out of order; loading follows the file names a, b1, b2, c, d.
  writeFilter("d.flt", filterText("Fourth"));
  writeFilter("c.flt", filterText("Third", "LTsame.so", "SN_Handler"));
  // b2 fails on its AllProto line, so it is skipped and the next file still loads.
  writeFilter("b2.flt", "version1\r\nBroken\r\nnot a number\r\n");
  writeFilter("b1.flt", filterText("Second", "LTgone.so", "SN_Handler"));
  writeFilter("a.flt", filterText("First"));
  // e.flt has a tag in the wrong letter case, f.flt.bak lacks the .flt ending and g.flt is a
  // folder; none of them adds a filter.
  writeFilter("e.flt", "Version1\r\n");
  writeFilter("f.flt.bak", filterText("Backup"));
  fs::create_directory(settings_ + "g.flt");

  InitFilters(exe_, settings_);
  ASSERT_EQ(IPFilterCount, 5);
  const char *names[] = {"All Data", "First", "Second", "Third", "Fourth"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(IPFilters[i].Name, names[i]);
    EXPECT_NE(IPFilters[i].Returns, nullptr);
  }
  EXPECT_EQ(IPFilters[1].Procs[0].Proc, FL_PrintTextMessage);
  // The Second filter's module is not loaded: its row keeps the names without an entry, and the
  // filter itself is kept.
  EXPECT_EQ(IPFilters[2].Procs[0].Proc, nullptr);
  EXPECT_EQ(IPFilters[2].Procs[0].DLLName, "LTgone.so");
  // A filter file naming a plug-in handler runs it through its chain.
  ASSERT_NE(IPFilters[3].Procs[0].Proc, nullptr);
  TFilterPacket packet{};
  packet.FrameLen = 60;
  packet.Payload = reinterpret_cast<const uint8_t *>("");
  IPFilters[3].Procs[0].Proc(&packet, sizeof packet, sink);
  EXPECT_EQ(gItems, std::vector<std::string>{"same_name_a packet 60"});
}

// A filter of one protocol and destination address, with one handler.
std::string narrowFilterText(const std::string &name, int protocol, const std::string &dip,
                             const std::string &dll, const std::string &proc) {
  // AllProto 0 with the one protocol in the first slot; 255 fills the other seven protocol lines
  // and all 32 ICMP lines.
  std::string text = "version1\r\n" + name + "\r\n0\r\n" + std::to_string(protocol) + "\r\n";
  for (int i = 1; i < 40; ++i)
    text += "255\r\n";
  // No source address, the given destination, zero ports and switches, then one handler.
  text += "\r\n" + dip + "\r\n0\r\n0\r\n0\r\n0\r\n1\r\n" + dll + "\r\n" + proc + "\r\n";
  return text;
}

// An IPv6 packet reaches every handler with its addresses, whichever way its
// filter came: "All Data", or a filter file naming a built-in handler or a
// plug-in's that asks for the extended record.
TEST_F(InitFiltersTest, EveryHandlerPathShowsIpv6Addresses) {
  const std::string dns = exe_ + "LTDns.so";
  fs::copy_file(VANTOR_LTDNS_PATH, dns);
  chmod(dns.c_str(), 0755);
  writeFilter("head.flt",
              narrowFilterText("Head", 6, "2001:db8::1", "Internal", "FL_PrintStdHead"));
  writeFilter("dns.flt", narrowFilterText("Dns", 17, "2001:db8::53", "LTDns.so", "FL_PrintDns"));
  InitFilters(exe_, settings_);
  // "All Data" plus the two files.
  ASSERT_EQ(IPFilterCount, 3);

  // A query for "a." of type A, and its trailing zero.
  static const uint8_t kQuery[] = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0,
                                   0,    0,    1,    'a',  0, 0, 1, 0, 1, 0};
  const auto packet = [](uint8_t protocol, const char *src, int32_t sport, const char *dst,
                         int32_t dport) {
    TFilterPacketV2 p{};
    // Built as the extended record: RecordSize is its full size and IpVersion is 6, while the IPv4
    // address fields stay zero from the initializer.
    p.RecordSize = sizeof p;
    p.IpVersion = 6;
    TIp6Address address;
    EXPECT_TRUE(TryTextToIp6(src, address));
    std::memcpy(p.SrcAddr6, address.data(), address.size());
    EXPECT_TRUE(TryTextToIp6(dst, address));
    std::memcpy(p.DstAddr6, address.data(), address.size());
    p.Packet.EtherType = 0x86DD;
    p.Packet.IpProto = protocol;
    p.Packet.SrcPort = sport;
    p.Packet.DstPort = dport;
    // 19 leaves out the trailing zero of kQuery.
    p.Packet.PayloadLen = 19;
    // 14 bytes of Ethernet, 40 of IPv6 header, 8 of UDP header and 19 of payload make 81.
    p.Packet.FrameLen = 14 + 40 + 8 + 19;
    p.Packet.Payload = kQuery;
    return p;
  };
  const TFilterPacketV2 web = packet(6, "2001:db8::2", 50000, "2001:db8::1", 443);
  const TFilterPacketV2 query = packet(17, "2001:db8::2", 40000, "2001:db8::53", 53);
  const struct {
    const char *filter;
    TFilterPacketV2 packet;
    const char *shows;
  } cases[] = {
      {"All Data", web, "[2001:db8::2]:50000 -> [2001:db8::1]:443"},
      {"Head", web, "[2001:db8::2]:50000 -> [2001:db8::1]:443"},
      {"Dns", query, "[2001:db8::2]:40000 -> [2001:db8::53]:53"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.filter);
    // Looked up by name, since files load in name order and put "Dns" before "Head".
    TIPFilter *filter = nullptr;
    for (int32_t i = 0; i < IPFilterCount; ++i)
      if (IPFilters[size_t(i)].Name == c.filter)
        filter = &IPFilters[size_t(i)];
    ASSERT_NE(filter, nullptr);
    // Handlers write through the filter's OutProc, so pointing it at sink captures their text in
    // gItems.
    filter->OutProc = sink;
    gItems.clear();
    // RunFilter must return true for each case's packet, which matches its filter's protocol and
    // destination.
    ASSERT_TRUE(RunFilter(*filter, c.packet));
    std::string all;
    for (const std::string &item : gItems)
      all += item + "\n";
    EXPECT_NE(all.find(c.shows), std::string::npos) << all;
    EXPECT_EQ(all.find("0.0.0.0"), std::string::npos) << all;
  }
}

TEST_F(InitFiltersTest, FullTablesRefuseTheSurplus) {
  // 70 modules of two handlers each: 64 modules load, and the handler table
  // fills up part way through module 62.
  for (int i = 0; i < 70; ++i) {
    char name[16];
    // Zero-padded, so name order is number order: LT000 to LT069.
    std::snprintf(name, sizeof name, "LT%03d.so", i);
    install("unexported_name", name);
  }
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.flt", i);
    writeFilter(name, filterText(name));
  }
  InitFilters(exe_, settings_);

  // The modules loaded are LT000 to LT063; later ones are not loaded.
  EXPECT_EQ(FilterDLLCount, kMaxFilterDLLs);
  EXPECT_EQ(FilterDLLs[63].Path, exe_ + "LT063.so");
  // Two handlers per module after the 3 built-ins put LT061's second at 3 + 2 × 61 + 1 = 126 and
  // LT062's first at 127, the last row; LT063 still loads though none of its handlers fit.
  EXPECT_EQ(FilterProcCount, kMaxFilterProcs);
  EXPECT_EQ(FilterProcs[126].DLLName, "LT061.so");
  EXPECT_EQ(FilterProcs[126].ProcName, "UN_Third");
  EXPECT_EQ(FilterProcs[127].DLLName, "LT062.so");
  EXPECT_EQ(FilterProcs[127].ProcName, "UN_First");

  // "All Data" takes slot 0, so the files fill from f000 on and f254 lands at index 255.
  EXPECT_EQ(IPFilterCount, kMaxIPFilters);
  EXPECT_EQ(IPFilters[1].Name, "f000.flt");
  EXPECT_EQ(IPFilters[255].Name, "f254.flt");
}

TEST(ExecutableFolderTest, IsTheFolderOfTheRunningProgram) {
  // /proc/self/exe links to the running binary; canonical resolves it, and the expected folder
  // ends in "/" like the folders InitFilters takes.
  std::string expected = fs::canonical("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(ExecutableFolder(), expected);
}

} // namespace
