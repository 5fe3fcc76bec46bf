#pragma once

#include "filters/handler_table.h"
#include "filters/plugin_api/vantor_plugin.h"
#include "packet/packet_info.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Destinations remembered by a filter whose ReturnPkg is 1, so their return
// traffic passes. Shared by every copy of the filter record; only RunFilter
// (under the filter lock) changes it.
class TReturnPairs; // filters/return_pairs.h

// The numeric form of an address condition (SIP or DIP), so that matching a
// packet compares numbers instead of building the packet address's text.
// Re-parsed whenever the condition's text differs from the one it was parsed
// from, so editing a copied filter stays correct.
class TAddrCondition {
public:
  // True when the dotted text of `addr` (network order) equals `text` exactly.
  bool Matches(const std::string &text, uint32_t addr) {
    if (!parsed_ || text != text_)
      parse(text);
    return canonical_ && addr == addr_;
  }
  // An IPv4 packet as above; an IPv6 one when `text` is any spelling of
  // `addr6` (compared as addresses).
  bool Matches(const std::string &text, uint8_t ipVersion, uint32_t addr, const uint8_t *addr6);

private:
  void parse(const std::string &text);
  std::string text_;
  bool parsed_ = false;
  bool canonical_ = false; // text_ is the dotted text of addr_
  uint32_t addr_ = 0;
  bool isIp6_ = false; // text_ is an IPv6 address, addr6_
  std::array<uint8_t, 16> addr6_{};
};

// Whether a condition can ever be met, as the editor checks it: an IPv4
// address in its dotted form (what TAddrCondition compares) or an IPv6
// address in any spelling, a port from 0 (any) to 65535. Empty means no
// condition and is valid.
bool ValidAddressCondition(std::string_view text);
bool ValidPortCondition(std::string_view text);

// One filter: conditions on a packet and the chain of handlers it feeds.
struct TIPFilter {
  std::string Name;
  int32_t AllProto = -1;               // -1: every protocol passes
  std::array<uint8_t, 8> Protos{};     // 255: empty entry
  std::array<uint8_t, 32> IcmpTypes{}; // 254 first: every type; 255: empty
  std::string SIP;                     // exact dotted text, or an IPv6 address; empty: any
  std::string DIP;
  int32_t SPort = 0; // 0: any
  int32_t DPort = 0;
  int32_t IgZero = 0; // 1: empty payloads never pass
  // The name of the program a packet must belong to (any case); empty: any.
  // Only a capture that attributes programs knows a packet's.
  std::string Program;
  TOutputProc OutProc = nullptr;
  int32_t ProcCount = 0;
  int32_t ReturnPkg = 0;                 // 1: remember destinations, pass their return traffic
  std::shared_ptr<TReturnPairs> Returns; // the RetIPs/RetPorts pairs; created when first needed
  std::array<TCustFilters, kMaxProcsPerFilter> Procs{};
  // RunFilter's parsed SIP and DIP; not part of the filter's meaning.
  TAddrCondition SipTest_{};
  TAddrCondition DipTest_{};
};

inline constexpr int kMaxIPFilters = 256;

// The filters of the run: entry 0 is "All Data", then the filter files, then
// filters created in the editor. Entries are never removed during a run.
extern std::array<TIPFilter, kMaxIPFilters> IPFilters;
extern int32_t IPFilterCount;

// Matches one packet; when it passes, writes the announcement items and runs
// the handler chain. Returns whether it passed.
// Called once a packet has passed, before anything is written for it, with
// the record its handlers will get: the caller may then supply what only
// handlers read, or return false when nobody would read what they write
// (the packet still counts as passed, its return pair remembered).
using TBeforeHandlers = std::function<bool(TFilterPacketV2 &passed)>;
// `program` is the name of the program the packet belongs to, empty when
// none is known.
bool RunFilter(TIPFilter &filter, const TFilterPacketV2 &packet,
               const TBeforeHandlers &beforeHandlers = nullptr, std::string_view program = {});
// True when RunFilter would turn a packet of this protocol (and ICMP type)
// down before any other test, with nothing to remember: a caller may then
// skip building the packet's record. False when it cannot tell so early.
bool FilterRefusesProtocol(const TIPFilter &filter, uint8_t ipProto, uint8_t icmpType);
// A packet of the 64-byte record alone: IPv4, or not IP at all.
bool RunFilter(TIPFilter &filter, const TFilterPacket &packet);
// The extended record of a 64-byte one: IPv4 (or no IP) and no IPv6 addresses.
TFilterPacketV2 ExtendedRecordOf(const TFilterPacket &packet);

// Releases the remembered pairs of every table entry.
void FreeFilterLists();
