#pragma once

#include "programs/flow_key.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct inet_diag_sockid;

// One TCP or UDP socket as the kernel's socket diagnostics describe it.
struct TSocketEntry {
  TFlowKey Key;       // IPv4 sockets' addresses IPv4-mapped; an unconnected one's remote is ::
  uint8_t State = 0;  // the kernel's TCP state numbers (UDP: 7 unconnected, 1 connected)
  uint32_t Inode = 0; // 0 for a socket no file refers to any more (TIME_WAIT and the like)
  uint32_t Uid = 0;
};

inline constexpr uint8_t kTcpEstablishedState = 1;
inline constexpr uint8_t kTcpSynRecvState = 3;
inline constexpr uint8_t kTcpListenState = 10;

// Questions to the kernel's socket diagnostics (NETLINK_SOCK_DIAG), which
// any user may ask about every socket of the network namespace the object
// was created in. Not thread-safe: one object per thread.
class TSocketDiag {
public:
  TSocketDiag(); // opens the netlink socket in the calling thread's namespace
  ~TSocketDiag();
  TSocketDiag(const TSocketDiag &) = delete;
  TSocketDiag &operator=(const TSocketDiag &) = delete;

  bool Ready() const { return fd_ >= 0; }
  const std::string &Error() const { return error_; }

  // Every socket of `protocol` (6 or 17) and `family` (AF_INET or AF_INET6),
  // appended to `out`. False with Error() set when the kernel refused.
  bool Dump(uint8_t protocol, uint8_t family, std::vector<TSocketEntry> &out);
  // Only the sockets whose local port is `localPort` and, unless it is 0,
  // whose remote port is `remotePort`: the kernel filters, so asking costs
  // little however many sockets there are.
  bool DumpPorts(uint8_t protocol, uint8_t family, uint16_t localPort, uint16_t remotePort,
                 std::vector<TSocketEntry> &out);
  // The socket the kernel would hand a packet of `flow` to (its connected
  // socket, else its listener or unconnected UDP socket; or its TIME_WAIT
  // entry), found in the kernel's hash tables as for a packet: the cost does
  // not grow with the number of sockets, where a dump walks every bucket.
  // Appends nothing when there is none.
  bool LookUp(const TFlowKey &flow, std::vector<TSocketEntry> &out);

private:
  bool query(uint8_t protocol, uint8_t family, std::span<const uint8_t> bytecode,
             const inet_diag_sockid *exact, std::vector<TSocketEntry> &out);
  int fd_ = -1;
  uint32_t sequence_ = 0;
  std::string error_;
  std::vector<uint8_t> buffer_;
};

// The socket of `flow` among `sockets`: the one with exactly its addresses
// and ports that a file holds; else, for UDP, an unconnected socket on its
// local port bound to its local address or to any; else, for TCP, the
// listening socket that accepts it; else the flow's closed connection
// (Inode 0), which names no one. Null when none is.
const TSocketEntry *MatchSocket(std::span<const TSocketEntry> sockets, const TFlowKey &flow);
