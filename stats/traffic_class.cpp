#include "stats/traffic_class.h"

#include "packet/names.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <random>
#include <type_traits>

namespace {

// The index holds at most 60% of its slots and doubles when that is reached:
// the slots then take between 13 and 27 bytes per conversation. A probe for
// a known key reads about two slots on average, and the probe for a new one,
// which runs on to a free slot, about four, where at 80% it read thirteen:
// with a million conversations, most of them new when first seen, counting
// was a twentieth faster, side by side. It starts with room for 76
// conversations.
constexpr size_t kInitialSlots = 128;
constexpr size_t kMaxLoadPercent = 60;
constexpr size_t kInitialServiceSlots = 64;
// Below this many slots (2 MiB of them, with at most some 7 MiB of
// conversations) the table stays in the processor's own cache, and fetching
// ahead would cost more than it saves.
constexpr size_t kPrefetchFromSlots = 256 * 1024;

// The counters wrap around like the fixed-width fields they are, instead of
// overflowing into undefined behaviour after 2^31 packets.
template <typename T> T wrappingSum(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return T(U(a) + U(b));
}

template <typename Row, typename Delta> void addCounters(Row &row, const Delta &delta) {
  row.BytesSent = wrappingSum(row.BytesSent, delta.BytesSent);
  row.BytesRecv = wrappingSum(row.BytesRecv, delta.BytesRecv);
  row.PacketsSent = wrappingSum(row.PacketsSent, delta.PacketsSent);
  row.PacketsRecv = wrappingSum(row.PacketsRecv, delta.PacketsRecv);
}

// The word two adjacent fields, `first` then `second`, make in memory.
constexpr uint64_t pairWord(uint32_t first, uint32_t second) {
  return std::endian::native == std::endian::little ? uint64_t(second) << 32 | first
                                                    : uint64_t(first) << 32 | second;
}
constexpr uint32_t pairWord(uint16_t first, uint16_t second) {
  return std::endian::native == std::endian::little ? uint32_t(second) << 16 | first
                                                    : uint32_t(first) << 16 | second;
}

uint64_t mix(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return uint64_t(product) ^ uint64_t(product >> 64);
}

int shiftFor(size_t slotCount) {
  return 64 - std::countr_zero(slotCount);
}

// The 4 service key bytes: Port and Protocol, laid out alike in every
// record, without the IPv6 mark: a service is one row whatever the version.
template <typename Record> uint32_t serviceKeyOf(const Record &record) {
  uint32_t key;
  std::memcpy(&key, &record.Port, sizeof key);
  return key & ~(uint32_t(kIpv6KeyBit) << 16);
}

template <typename To, typename From> void copyTrafficKey(To &to, const From &from) {
  to.LocalIP = from.LocalIP;
  to.RemoteIP = from.RemoteIP;
  to.Port = from.Port;
  to.Protocol = from.Protocol;
}

// Two loads a side instead of a call to memcmp: it runs for every probe.
bool sameTrafficKey(const void *a, const void *b) {
  uint64_t a8, b8;
  uint32_t a4, b4;
  std::memcpy(&a8, a, sizeof a8);
  std::memcpy(&b8, b, sizeof b8);
  std::memcpy(&a4, static_cast<const char *>(a) + 8, sizeof a4);
  std::memcpy(&b4, static_cast<const char *>(b) + 8, sizeof b4);
  return a8 == b8 && a4 == b4;
}

// Whether a packet counts in a conversation: ICMP (ICMPv6 over IPv6), TCP
// and UDP do. Without its addresses, ports or type a datagram belongs to no
// conversation that can be named; the engine's totals count it.
bool namesConversation(const TPacketInfo &packet) {
  const uint8_t protocol = packet.IpProto;
  const uint8_t icmp = packet.EtherType == kEtherTypeIPv6 ? kProtoIcmpV6 : kProtoIcmp;
  return IsIpEtherType(packet.EtherType) &&
         (protocol == icmp || protocol == kProtoTcp || protocol == kProtoUdp) &&
         !(packet.Headers & (kIpHeaderCut | kTransportHeaderCut));
}

// An IPv4 packet's addresses as its key holds them: this host's side first.
uint64_t ipv4AddressWord(const TPacketInfo &packet) {
  // Selections rather than branches: the direction of consecutive packets is
  // unpredictable, and a mispredicted branch costs more than computing both.
  const bool send = packet.IsSend;
  return pairWord(send ? packet.SrcAddr : packet.DstAddr, send ? packet.DstAddr : packet.SrcAddr);
}

// The port a packet's conversation is keyed by; for ICMP and ICMPv6 the
// message type.
uint16_t keyPort(const TPacketInfo &packet) {
  const bool send = packet.IsSend;
  const uint16_t remotePort = uint16_t(send ? packet.DstPort : packet.SrcPort);
  const int32_t localPort = send ? packet.SrcPort : packet.DstPort;
  if (packet.IpProto == kProtoIcmp) {
    // Echo replies (type 0) join their echo requests (type 8).
    return packet.IcmpMsgType == 0 ? 8 : packet.IcmpMsgType;
  }
  if (packet.IpProto == kProtoIcmpV6) {
    // And so do ICMPv6's (129 and 128).
    return packet.IcmpMsgType == 129 ? 128 : packet.IcmpMsgType;
  }
  // Named after the well-known port, whichever side holds it; a client's
  // connections to one remote port share one entry whatever its own port.
  const bool localIsService = (remotePort >= 1024) & (localPort < 1024);
  return localIsService ? uint16_t(localPort) : remotePort;
}

} // namespace

TTrafficClass::TTrafficClass(std::unique_ptr<TReverseResolver> resolver, QObject *owner)
    : QObject(owner), resolver_(std::move(resolver)) {
  // A per-table seed keeps senders of crafted addresses from lining their
  // conversations up in one probe chain.
  std::random_device random;
  for (uint64_t &s : keyHash_.Seed)
    s = uint64_t(random()) << 32 | random();
  resetIndexes();
  if (resolver_)
    resolver_->SetCompletion(
        [this](int errorCode, const std::string &addressText, const std::string &hostName) {
          LookupDone(errorCode, addressText, hostName);
        });
}

TTrafficClass::~TTrafficClass() {
  // First the resolver, so that no completion can reach a half-destroyed table.
  resolver_.reset();
  releaseItems();
}

void TTrafficClass::releaseItems() {
  items_.clear(named_);
  named_ = false;
}

std::string TTrafficClass::lowerCase(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return text;
}

void TTrafficClass::resetIndexes() {
  decltype(slots_)(kInitialSlots).swap(slots_);
  serviceSlots_.assign(kInitialServiceSlots, TServiceSlot{0, kEmptySlot});
  serviceSlots_.shrink_to_fit();
  serviceShift_ = shiftFor(serviceSlots_.size());
  keyHash_.PrefetchWanted.store(false, std::memory_order_relaxed);
}

void TTrafficClass::SetMaxConversations(uint32_t most) {
  nextMaxConversations_ = most == 0 ? kDefaultMaxConversations : most;
}

void TTrafficClass::Clear() {
  ++clears_;
  releaseItems();
  maxConversations_ = nextMaxConversations_;
  conversations_ = 0;
  clockSize_ = 0;
  hand_ = 0;
  folded_ = 0;
  lastReplaced_ = kNoConversation;
  std::vector<uint32_t>().swap(othersRows_);
  std::vector<uint64_t>().swap(staleBits_);
  std::vector<uint32_t>().swap(stale_);
  std::vector<uint64_t>().swap(replacedBits_);
  std::vector<TReplaced>().swap(replaced_);
  addresses6_.Clear();
  earliest_ = 0;
  latest_ = 0;
  std::vector<uint32_t>().swap(keyOrder_);
  std::vector<uint64_t>().swap(changedBits_);
  std::vector<uint32_t>().swap(changed_);
  std::vector<TServiceInfo>().swap(services_);
  resetIndexes();
  // The cursors stay: no completion is awaited any more, and the next
  // conversation restarts the pass.
  pending_ = false;
  localDone_ = 0;
  remoteDone_ = 0;
}

uint32_t TTrafficClass::hashTrafficKey(uint64_t addressWord, uint32_t portWord) const {
  return uint32_t(mix(addressWord ^ keyHash_.Seed[0],
                      (uint64_t(portWord) << 32 | portWord) ^ keyHash_.Seed[1]) >>
                  32);
}

// Any slot count works: the hash is scaled to it rather than masked, so the
// slots lie in the order of their hashes.
size_t TTrafficClass::homeSlot(uint32_t hash) const {
  return size_t((uint64_t(hash) * slots_.size()) >> 32);
}

// The probe goes on from the last slot to the first.
size_t TTrafficClass::nextSlot(size_t at) const {
  return at + 1 == slots_.size() ? 0 : at + 1;
}

size_t TTrafficClass::findSlot(const void *key, uint32_t hash) const {
  size_t at = homeSlot(hash);
  for (; slots_[at].Entry != 0; at = nextSlot(at))
    if (slots_[at].Hash == hash && sameTrafficKey(&items_[slots_[at].Entry - 1], key))
      break;
  return at;
}

void TTrafficClass::growTrafficSlots() {
  decltype(slots_) previous(slots_.size() * 2);
  previous.swap(slots_); // slots_ is now the larger one, empty
  // Taken in the order of their hashes, the slots land in order too.
  for (const TIndexSlot &slot : previous) {
    if (slot.Entry == 0)
      continue;
    size_t at = homeSlot(slot.Hash);
    while (slots_[at].Entry != 0)
      at = nextSlot(at);
    slots_[at] = slot;
  }
  if (slots_.size() >= kPrefetchFromSlots)
    keyHash_.PrefetchWanted.store(true, std::memory_order_relaxed);
}

// A new conversation that starts with the packet's counts, as number `index`
// (the next one, or one pushed out); `slot` is the free slot its key's probe
// ended on.
void TTrafficClass::addTraffic(const TPacketCounts &counts, TDateTime captureTime, size_t slot,
                               uint32_t hash, uint32_t index) {
  const bool appended = index == items_.size();
  TTrafficInfo &entry = appended ? items_.emplace_back() : (items_[index] = TTrafficInfo{});
  ++conversations_;
  copyTrafficKey(entry, counts);
  addCounters(entry, counts);
  entry.FirstSeen = captureTime;
  entry.LastSeen = captureTime;
  slots_[slot] = TIndexSlot{index + 1, hash};
  noteChanged(index);
  if (appended && items_.size() * 100 > slots_.size() * kMaxLoadPercent)
    growTrafficSlots();
  addServiceHost(entry);
}

bool TTrafficClass::markBit(std::vector<uint64_t> &bits, uint32_t index) {
  const size_t word = index >> 6;
  const uint64_t bit = uint64_t(1) << (index & 63);
  if (word >= bits.size())
    bits.resize(std::max(word + 1, bits.size() * 2));
  const bool wasClear = (bits[word] & bit) == 0;
  bits[word] |= bit;
  return wasClear;
}

bool TTrafficClass::testBit(const std::vector<uint64_t> &bits, uint32_t index) {
  const size_t word = index >> 6;
  return word < bits.size() && (bits[word] & (uint64_t(1) << (index & 63))) != 0;
}

// The hand passes over the conversations in number order; one a packet came
// to since its last pass is spared once. Each step past an entry clears a
// mark a packet set, so a packet costs one step at most, whatever the bound.
uint32_t TTrafficClass::clockVictim() {
  for (;;) {
    if (hand_ >= clockSize_)
      hand_ = 0;
    TTrafficInfo &entry = items_[hand_++];
    if (!entry.Recent)
      return hand_ - 1;
    entry.Recent = false;
  }
}

uint32_t TTrafficClass::othersRowOf(uint32_t serviceRow, const TTrafficInfo &conversation) {
  if (serviceRow >= othersRows_.size())
    othersRows_.resize(services_.size(), kNoConversation);
  uint32_t &row = othersRows_[serviceRow];
  if (row == kNoConversation) {
    row = uint32_t(items_.size());
    TTrafficInfo &others = items_.emplace_back();
    others.Port = conversation.Port;
    others.Protocol = uint16_t(KeyProtocol(conversation.Protocol) | kOthersKeyBit);
    others.FirstSeen = conversation.FirstSeen;
    noteChanged(row);
  }
  return row;
}

// Backward-shift deletion: the slots after the freed one that their probe
// would no longer reach move up, so no probe ever meets a gap in its run.
void TTrafficClass::removeFromIndex(const TTrafficInfo &conversation) {
  uint64_t addressWord;
  uint32_t portWord;
  std::memcpy(&addressWord, &conversation.LocalIP, sizeof addressWord);
  std::memcpy(&portWord, &conversation.Port, sizeof portWord);
  size_t hole = findSlot(&conversation, hashTrafficKey(addressWord, portWord));
  for (size_t next = nextSlot(hole); slots_[next].Entry != 0; next = nextSlot(next)) {
    const size_t home = homeSlot(slots_[next].Hash);
    const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (!stays) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = TIndexSlot{};
}

uint32_t TTrafficClass::replaceLeastRecent() {
  // The first time, every entry is a conversation: the "(others)" rows come after.
  if (clockSize_ == 0)
    clockSize_ = uint32_t(items_.size());
  const uint32_t victim = clockVictim();
  const TTrafficInfo &conversation = items_[victim];
  const uint32_t others = othersRowOf(serviceRowOf(serviceKeyOf(conversation)), conversation);
  TTrafficInfo &row = items_[others];
  addCounters(row, conversation);
  row.FirstSeen = std::min(row.FirstSeen, conversation.FirstSeen);
  row.LastSeen = std::max(row.LastSeen, conversation.LastSeen);
  noteChanged(others);
  removeFromIndex(conversation);
  --conversations_;
  ++folded_;
  if (markBit(staleBits_, victim))
    stale_.push_back(victim);
  if (trackChanges_ && markBit(replacedBits_, victim))
    replaced_.push_back(TReplaced{victim, others});
  return victim;
}

void TTrafficClass::growServiceSlots() {
  serviceSlots_.assign(serviceSlots_.size() * 2, TServiceSlot{0, kEmptySlot});
  serviceShift_ = shiftFor(serviceSlots_.size());
  const size_t mask = serviceSlots_.size() - 1;
  // Row 0, the totals row, is never looked up by key.
  for (uint32_t row = 1; row < services_.size(); ++row) {
    const uint32_t key = serviceKeyOf(services_[row]);
    size_t at = serviceHomeSlot(key);
    while (serviceSlots_[at].row != kEmptySlot)
      at = (at + 1) & mask;
    serviceSlots_[at] = TServiceSlot{key, row};
  }
}

size_t TTrafficClass::serviceHomeSlot(uint32_t key) const {
  return size_t(mix(key ^ keyHash_.Seed[0], keyHash_.Seed[1]) >> serviceShift_);
}

// The row of a service key; the key must have one (every conversation's has).
uint32_t TTrafficClass::serviceRowOf(uint32_t key) const {
  const size_t mask = serviceSlots_.size() - 1;
  size_t at = serviceHomeSlot(key);
  while (serviceSlots_[at].key != key || serviceSlots_[at].row == kEmptySlot)
    at = (at + 1) & mask;
  return serviceSlots_[at].row;
}

// A conversation just created counts as one more host of its service and of
// the totals row; a service seen for the first time gets a new row at the
// end. The rows thus stand as a rebuild from the conversations in creation
// order would place them.
void TTrafficClass::addServiceHost(const TTrafficInfo &conversation) {
  if (services_.empty())
    services_.emplace_back().ServiceName = "TOTALS";
  ++services_.front().Hosts;
  const uint32_t key = serviceKeyOf(conversation);
  const size_t mask = serviceSlots_.size() - 1;
  size_t at = serviceHomeSlot(key);
  for (; serviceSlots_[at].row != kEmptySlot; at = (at + 1) & mask) {
    if (serviceSlots_[at].key == key) {
      ++services_[serviceSlots_[at].row].Hosts;
      return;
    }
  }
  const uint32_t rowIndex = uint32_t(services_.size());
  TServiceInfo &row = services_.emplace_back();
  row.Port = conversation.Port;
  row.Protocol = KeyProtocol(conversation.Protocol);
  row.Hosts = 1;
  if (services_.size() * 2 > serviceSlots_.size())
    growServiceSlots(); // places the new row too
  else
    serviceSlots_[at] = TServiceSlot{key, rowIndex};
}

void TTrafficClass::AddPacket(const TPacketInfo &packet) {
  const uint8_t protocol = packet.IpProto;
  const bool v6 = packet.EtherType == kEtherTypeIPv6;
  lastConversation_ = kNoConversation;
  lastReplaced_ = kNoConversation;
  if (!namesConversation(packet))
    return;

  const bool send = packet.IsSend;
  // The key is hashed from the two words it lies in, and stored as them for
  // the comparisons that read it back: a word read over several narrower
  // stores must wait for them to reach the cache, where one store of its own
  // size is forwarded at once.
  uint64_t addressWord;
  uint16_t keyProtocol = protocol;
  if (v6) {
    keyProtocol |= kIpv6KeyBit;
    // This host's side is numbered first, as the order of arguments is not.
    const uint32_t local = addresses6_.Intern(send ? packet.SrcAddr6 : packet.DstAddr6);
    addressWord = pairWord(local, addresses6_.Intern(send ? packet.DstAddr6 : packet.SrcAddr6));
  } else {
    addressWord = ipv4AddressWord(packet);
  }
  const uint32_t portWord = pairWord(keyPort(packet), keyProtocol);
  TPacketCounts counts;
  std::memcpy(&counts.LocalIP, &addressWord, sizeof addressWord);
  std::memcpy(&counts.Port, &portWord, sizeof portWord);
  counts.BytesSent = send ? packet.FrameLen : 0;
  counts.BytesRecv = send ? 0 : packet.FrameLen;
  counts.PacketsSent = send;
  counts.PacketsRecv = !send;

  if (earliest_ == 0)
    earliest_ = packet.CaptureTime;
  latest_ = std::max(latest_, packet.CaptureTime);
  const uint32_t hash = hashTrafficKey(addressWord, portWord);
  const size_t at = findSlot(&counts, hash);
  const bool known = slots_[at].Entry != 0;
  if (known) {
    const uint32_t index = slots_[at].Entry - 1;
    TTrafficInfo &entry = items_[index];
    addCounters(entry, counts);
    entry.LastSeen = packet.CaptureTime;
    entry.Recent = true;
    noteChanged(index);
    lastConversation_ = index;
  } else if (conversations_ < maxConversations_) {
    lastConversation_ = uint32_t(items_.size());
    addTraffic(counts, packet.CaptureTime, at, hash, lastConversation_); // may move every slot
  } else {
    lastConversation_ = lastReplaced_ = replaceLeastRecent();
    // The removal may have moved slots of this key's probe.
    addTraffic(counts, packet.CaptureTime, findSlot(&counts, hash), hash, lastConversation_);
  }
  addCounters(services_[serviceRowOf(serviceKeyOf(counts))], counts);
  addCounters(services_.front(), counts);
  if (!known)
    StartLookups();
}

uint32_t TTrafficClass::PrefetchHash(const TPacketInfo &packet) const {
  if (packet.EtherType != kEtherTypeIPv4 || !namesConversation(packet))
    return 0;
  return hashTrafficKey(ipv4AddressWord(packet),
                        pairWord(keyPort(packet), uint16_t(packet.IpProto)));
}

void TTrafficClass::PrefetchSlot(uint32_t hash) const {
  __builtin_prefetch(&slots_[homeSlot(hash)]);
}

void TTrafficClass::UpdateServices() {
  // Nothing left to do: AddPacket keeps every row current, so the rows
  // already equal a rebuild from all conversations, at a cost per packet
  // that does not grow with the table.
}

void TTrafficClass::sortKeyOrder() {
  // The conversations counted since the last call join the order only now:
  // a count that nobody lists in key order pays nothing for it. Numbers that
  // went to another conversation leave their place and join again.
  const size_t sorted = keyOrder_.size();
  if (sorted == items_.size() && stale_.empty())
    return;
  if (!stale_.empty())
    std::erase_if(keyOrder_, [this](uint32_t index) { return testBit(staleBits_, index); });
  const size_t kept = keyOrder_.size();
  for (const uint32_t index : stale_)
    if (index < sorted)
      keyOrder_.push_back(index);
  std::vector<uint32_t>().swap(stale_);
  std::vector<uint64_t>().swap(staleBits_);
  const size_t listed = keyOrder_.size();
  keyOrder_.resize(listed + items_.size() - sorted);
  std::iota(keyOrder_.begin() + std::ptrdiff_t(listed), keyOrder_.end(), uint32_t(sorted));
  const auto less = [this](uint32_t a, uint32_t b) {
    return compareKeys(items_[a], items_[b]) < 0;
  };
  const auto newer = keyOrder_.begin() + std::ptrdiff_t(kept);
  std::sort(newer, keyOrder_.end(), less);
  std::inplace_merge(keyOrder_.begin(), newer, keyOrder_.end(), less);
}

// IPv4 keys byte-wise over their 12 bytes, then the IPv6 ones byte-wise over
// the 36 bytes of both addresses, port and protocol.
int TTrafficClass::compareKeys(const TTrafficInfo &a, const TTrafficInfo &b) const {
  const bool a6 = IsIpv6Key(a.Protocol);
  if (a6 != IsIpv6Key(b.Protocol))
    return a6 ? 1 : -1;
  if (!a6)
    return CompareTrafficKeys(&a, &b);
  for (const uint32_t TTrafficInfo::*side : {&TTrafficInfo::LocalIP, &TTrafficInfo::RemoteIP}) {
    const TIp6Address &x = addresses6_[a.*side];
    const TIp6Address &y = addresses6_[b.*side];
    if (const int order = CompareBytes(x.data(), y.data(), int32_t(x.size())))
      return order;
  }
  return CompareBytes(&a.Port, &b.Port, kServiceKeyLen);
}

const TTrafficInfo *TTrafficClass::GetTraffic(int32_t index) {
  if (index < 0 || index >= TotTraffic())
    return nullptr;
  sortKeyOrder();
  return &TrafficByCreation(keyOrder_[size_t(index)]);
}

const TTrafficInfo &TTrafficClass::TrafficByCreation(uint32_t index) {
  return items_[index];
}

const std::vector<uint32_t> &TTrafficClass::KeyOrder() {
  sortKeyOrder();
  return keyOrder_;
}

void TTrafficClass::TrackChanges(bool on) {
  trackChanges_ = on;
  std::vector<uint64_t>().swap(changedBits_);
  std::vector<uint32_t>().swap(changed_);
  std::vector<uint64_t>().swap(replacedBits_);
  std::vector<TReplaced>().swap(replaced_);
}

void TTrafficClass::TakeReplaced(std::vector<TReplaced> &replaced) {
  replaced.clear();
  replaced.swap(replaced_);
  for (const TReplaced &entry : replaced)
    replacedBits_[entry.Index >> 6] &= ~(uint64_t(1) << (entry.Index & 63));
}

void TTrafficClass::noteChanged(uint32_t index) {
  if (!trackChanges_)
    return;
  const size_t word = index >> 6;
  const uint64_t bit = uint64_t(1) << (index & 63);
  if (word >= changedBits_.size())
    changedBits_.resize(std::max(word + 1, changedBits_.size() * 2));
  if ((changedBits_[word] & bit) == 0) {
    changedBits_[word] |= bit;
    changed_.push_back(index);
  }
}

void TTrafficClass::TakeChanged(std::vector<uint32_t> &indices) {
  indices.clear();
  indices.swap(changed_);
  for (const uint32_t index : indices)
    changedBits_[index >> 6] &= ~(uint64_t(1) << (index & 63));
}

const TServiceInfo *TTrafficClass::GetService(int32_t index) const {
  if (index < 0 || index >= TotService())
    return nullptr;
  return &services_[size_t(index)];
}

void TTrafficClass::GetTotals(TServiceInfo &totals) const {
  totals = TServiceInfo{};
  // The totals row holds exactly these sums over all conversations.
  if (!services_.empty()) {
    const TServiceInfo &row = services_.front();
    totals.BytesSent = row.BytesSent;
    totals.BytesRecv = row.BytesRecv;
    totals.PacketsSent = row.PacketsSent;
    totals.PacketsRecv = row.PacketsRecv;
  }
}

std::string TTrafficClass::GetServiceName(uint16_t protocol, uint16_t port) {
  switch (KeyProtocol(protocol)) {
  case kProtoTcp:
  case kProtoUdp:
    return lowerCase(PortName(port));
  case kProtoIcmp:
    return lowerCase(IcmpTypeName(port));
  case kProtoIcmpV6:
    return lowerCase(IcmpV6TypeName(port));
  default:
    return {};
  }
}
