#pragma once

#include "base/chunked_vector.h"
#include "packet/packet_info.h"
#include "stats/huge_page_allocator.h"
#include "stats/ip6_address_list.h"
#include "stats/reverse_resolver.h"
#include "stats/traffic_info.h"

#include <QObject>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// What the capture has counted since the last Clear: one entry per
// conversation of IPv4 ICMP, TCP or UDP and of IPv6 ICMPv6, TCP or UDP, one
// row per service plus a totals row, and the host names a background pass of
// reverse lookups finds. IPv6 conversations follow the IPv4 ones in key order.
//
// The table holds at most a bound of conversations (SetMaxConversations).
// Past it, each new conversation takes the place of one of the least recently
// active (a clock: the hand passes over the entries, sparing once those a
// packet came to since it last passed), whose counts join its service's
// "(others)" row (kOthersKeyBit), so the rows' sums still equal the totals.
// The creation number of the conversation pushed out goes to the new one.
//
// The table has no lock of its own: its owner calls AddPacket and every
// reader under one lock (given to SetLock), which LookupDone takes as well.
class TTrafficClass : public QObject {
public:
  // What fits in about 1 GiB at the few hundred bytes a live conversation
  // costs with its lists.
  static constexpr uint32_t kDefaultMaxConversations = 2000000;

  // `resolver` may be null: then no names are looked up.
  explicit TTrafficClass(std::unique_ptr<TReverseResolver> resolver = nullptr,
                         QObject *owner = nullptr);
  ~TTrafficClass() override;

  // The lock that guards the table; LookupDone runs under it. Null: none.
  void SetLock(std::recursive_mutex *lock) { lock_ = lock; }

  // Forgets every conversation and service row, and a pending lookup.
  void Clear();
  // The bound on conversations from the next Clear on (0: the default);
  // "(others)" rows, one per service at most, come on top of it.
  void SetMaxConversations(uint32_t most);
  uint32_t MaxConversations() const { return maxConversations_; }
  // Conversations pushed out into "(others)" rows since the last Clear.
  uint64_t Folded() const { return folded_; }
  // How many times Clear ran: a reader's copy made before is void.
  uint32_t Clears() const { return clears_; }
  // Counts one packet; packets other than ICMP, ICMPv6, TCP and UDP are ignored.
  void AddPacket(const TPacketInfo &packet);
  // For a reader that decodes packets on a thread of its own, ahead of their
  // counting. Whether a head start helps: not while the cache holds the
  // index. Safe on any thread.
  bool PrefetchWanted() const { return keyHash_.PrefetchWanted.load(std::memory_order_relaxed); }
  // The hash AddPacket will look `packet`'s conversation up by, or 0 for an
  // IPv6 key (whose numbers only AddPacket hands out) and for a packet it
  // counts in no conversation. Safe on any thread.
  uint32_t PrefetchHash(const TPacketInfo &packet) const;
  // Starts fetching the index slot the probe for a PrefetchHash will read,
  // a few packets before that packet comes: an index larger than the cache
  // otherwise makes its lookup wait for memory. Changes nothing; needs the
  // lock as AddPacket does.
  void PrefetchSlot(uint32_t hash) const;
  // The creation number of the conversation the last AddPacket counted
  // into; kNoConversation when it counted none.
  static constexpr uint32_t kNoConversation = UINT32_MAX;
  uint32_t LastConversation() const { return lastConversation_; }
  // The creation number whose conversation the last AddPacket pushed out to
  // make room (the one LastConversation now names), or kNoConversation.
  uint32_t LastReplaced() const { return lastReplaced_; }
  // Brings the service rows up to date with the conversations; AddPacket
  // already keeps them so, and callers still call it after every AddPacket.
  void UpdateServices();

  int32_t TotTraffic() const { return int32_t(items_.size()); }
  int32_t TotService() const { return int32_t(services_.size()); }
  // The index-th conversation in key order, or null past the end. Valid
  // until the next AddPacket, UpdateServices or Clear.
  const TTrafficInfo *GetTraffic(int32_t index);
  // Row `index`: 0 is the totals row, then the services in the order their
  // first conversation appeared; null past the end. Valid as GetTraffic's.
  const TServiceInfo *GetService(int32_t index) const;
  // The four counters summed over all conversations; the rest zero or empty.
  void GetTotals(TServiceInfo &totals) const;

  // For a reader that keeps its own copy of the counters (the window's
  // lists): conversations are also numbered in creation order, a number that
  // never changes, and the table notes which ones a packet touched, so that a
  // tick copies what changed instead of everything. Off until asked for:
  // nobody else pays for the notes.
  void TrackChanges(bool on);
  // Creation numbers in key order: row i of GetTraffic is KeyOrder()[i].
  const std::vector<uint32_t> &KeyOrder();
  // The conversation with creation number `index`, counters current; valid as
  // GetTraffic's.
  const TTrafficInfo &TrafficByCreation(uint32_t index);
  // Hands over the creation numbers of the conversations a packet touched
  // since the last call (new ones among them), each once, and forgets them.
  void TakeChanged(std::vector<uint32_t> &indices);
  // A creation number whose conversation was pushed out since the last call,
  // and the "(others)" row it went to; a number pushed out again meanwhile is
  // listed once, with the row its first conversation went to.
  struct TReplaced {
    uint32_t Index;
    uint32_t Others;
  };
  // Hands them over and forgets them (while changes are tracked). Take them
  // before TakeChanged: the new conversations are among the changed ones.
  void TakeReplaced(std::vector<TReplaced> &replaced);
  // The earliest and latest time stamp of the packets counted (0 before the
  // first): the clock of rates when a file is read.
  TDateTime EarliestCaptureTime() const { return earliest_; }
  TDateTime LatestCaptureTime() const { return latest_; }
  // The IPv6 addresses IPv6 conversations' keys number; grows only, until Clear.
  const TIp6AddressList &Ip6Addresses() const { return addresses6_; }
  // Lower-case name of a TCP/UDP port or an ICMP or ICMPv6 type; empty
  // otherwise. `protocol` may carry kIpv6KeyBit.
  static std::string GetServiceName(uint16_t protocol, uint16_t port);

  // Completion of a reverse lookup of `addressText` (errorCode 0: success).
  // Runs on the main thread; takes the table's lock. A completion for any
  // other request than the one awaited is dropped: the capture thread may
  // have restarted the pass between the resolver's delivery and this lock.
  void LookupDone(int errorCode, const std::string &addressText, const std::string &hostName);

private:
  // What one packet adds to its conversation.
  using TPacketCounts = TTrafficCounts;
  static_assert(offsetof(TPacketCounts, RemoteIP) == 4 && offsetof(TPacketCounts, Port) == 8 &&
                offsetof(TPacketCounts, Protocol) == 10);

  // One slot of the index: a conversation's creation number plus one (0: a
  // free slot) and the top half of its key's hash. A probe compares the
  // halves and reads a conversation only when they match, and growing the
  // index places the slots by their halves alone, never reading an entry.
  struct TIndexSlot {
    uint32_t Entry = 0;
    uint32_t Hash = 0;
  };

  struct TServiceSlot {
    uint32_t key; // the 4 key bytes of the row
    uint32_t row; // into services_; kEmptySlot when free
  };
  static constexpr uint32_t kEmptySlot = UINT32_MAX;

  // The hash of a key given as the two words it lies in: its addresses, and
  // its port and protocol.
  uint32_t hashTrafficKey(uint64_t addressWord, uint32_t portWord) const;
  size_t homeSlot(uint32_t hash) const;
  size_t nextSlot(size_t at) const;
  // The key's slot, or the free one its probe ends on; `hash` is the key's.
  size_t findSlot(const void *key, uint32_t hash) const;
  void addTraffic(const TPacketCounts &counts, TDateTime captureTime, size_t slot, uint32_t hash,
                  uint32_t index);
  void growTrafficSlots();
  // Where the probe for a service key starts.
  size_t serviceHomeSlot(uint32_t key) const;
  uint32_t serviceRowOf(uint32_t key) const;
  void addServiceHost(const TTrafficInfo &conversation);
  // Makes room for a new conversation: pushes one out and returns its number.
  uint32_t replaceLeastRecent();
  uint32_t clockVictim();
  uint32_t othersRowOf(uint32_t serviceRow, const TTrafficInfo &conversation);
  void removeFromIndex(const TTrafficInfo &conversation);
  // Sets the bit; whether it was clear.
  static bool markBit(std::vector<uint64_t> &bits, uint32_t index);
  static bool testBit(const std::vector<uint64_t> &bits, uint32_t index);
  void growServiceSlots();
  void resetIndexes();
  void releaseItems();
  void sortKeyOrder();
  void noteChanged(uint32_t index);
  static std::string lowerCase(std::string text);

  void StartLookups();
  void LookupNext();
  void requestLookup(const TTrafficInfo &entry, bool local);
  bool sameLocalAddress(const TTrafficInfo &a, const TTrafficInfo &b) const;
  int compareKeys(const TTrafficInfo &a, const TTrafficInfo &b) const;
  void passLocal();
  void passRemote();

  TIp6AddressList addresses6_;
  uint32_t lastConversation_ = kNoConversation;
  uint32_t lastReplaced_ = kNoConversation;
  uint32_t maxConversations_ = kDefaultMaxConversations;
  uint32_t nextMaxConversations_ = kDefaultMaxConversations;
  // Conversations (not "(others)" rows) in the table.
  uint32_t conversations_ = 0;
  // The entries the clock passes over: the conversations' numbers, all below
  // this (the "(others)" rows come only once the table is full, after them).
  uint32_t clockSize_ = 0;
  uint32_t hand_ = 0;
  uint64_t folded_ = 0;
  // By service row: the number of its "(others)" row, or kNoConversation.
  std::vector<uint32_t> othersRows_;
  // Numbers pushed out since the last sortKeyOrder (one bit each), and since
  // the last TakeReplaced.
  std::vector<uint64_t> staleBits_;
  std::vector<uint32_t> stale_;
  std::vector<uint64_t> replacedBits_;
  std::vector<TReplaced> replaced_;
  // Whether a lookup named an entry since the last Clear. Until one did, no
  // entry owns a name, and the entries go without a walk over all of them
  // to run destructors that have nothing to free: with a million of them,
  // that walk was 9 ms at the tool's end, where one thread runs alone.
  bool named_ = false;
  TDateTime earliest_ = 0;
  TDateTime latest_ = 0;
  // Conversations in creation order; entries never move.
  TChunkedVector<TTrafficInfo, 8> items_;
  // Linear probing over the 12 key bytes, kept at most 60% full; the
  // entries hold the counters.
  std::vector<TIndexSlot, THugePageAllocator<TIndexSlot>> slots_;
  // What PrefetchHash reads on another thread, on a cache line of its own:
  // beside the members every new conversation writes, each of its reads
  // would wait for the line to come back from the counting thread.
  struct alignas(64) TKeyHashing {
    uint64_t Seed[2] = {};
    // The index grew past the cache; written at growth and at Clear.
    std::atomic<bool> PrefetchWanted{false};
  } keyHash_;
  // The creation numbers of the conversations counted up to the last
  // sortKeyOrder, in key order.
  std::vector<uint32_t> keyOrder_;
  // One bit per conversation touched since the last TakeChanged, and the
  // touched ones in the order they were first touched.
  bool trackChanges_ = false;
  uint32_t clears_ = 0;
  std::vector<uint64_t> changedBits_;
  std::vector<uint32_t> changed_;

  // Row 0 is the totals row; rows stay current as packets arrive.
  std::vector<TServiceInfo> services_;
  std::vector<TServiceSlot> serviceSlots_; // a power of two, at most half full
  int serviceShift_ = 0;                   // 64 minus its log2

  std::recursive_mutex *lock_ = nullptr;

  // The reverse-lookup pass: positions in the local and the remote phase
  // (-1 outside the phase), whether a request awaits its completion, and the
  // first entry whose local (remote) name may still be looked up: entries
  // before it are named or out of tries, and stay so until Clear.
  int32_t LocalCursor = -1;
  int32_t RemoteCursor = -1;
  bool pending_ = false;
  std::string pendingAddress_; // the address text of the awaited request
  int32_t localDone_ = 0;
  int32_t remoteDone_ = 0;
  std::unique_ptr<TReverseResolver> resolver_;
};
