#pragma once

// What the capture helper (vantor-capture) and the engines say to each other
// over a Unix SOCK_SEQPACKET socket: one fixed-size message a packet, every
// message opening with the magic and the protocol version, so either side
// recognises a peer of another build before it reads anything else. Plain
// C++ (no Qt): the helper links it.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>

inline constexpr uint32_t kHelperMagic = 0x56435450; // "VCTP"
// Raised whenever the layout or meaning of a message changes.
inline constexpr uint16_t kHelperProtocolVersion = 3;
// The helper finds its socket at this descriptor.
inline constexpr int kHelperSocketFd = 3;

enum class EHelperMessage : uint16_t {
  Hello = 1, // helper -> caller, first: who is speaking
  // caller -> helper: the raw engine's capture on IfIndex (Text: a capture
  // filter), its datagrams streamed back as cooked records
  PacketSocket = 2,
  PcapAdapter =
      3,      // caller -> helper: libpcap on Name (Text: a capture filter), records streamed back
  Opened = 4, // helper -> caller: done; the stream's read end comes along
  Failed = 5, // helper -> caller: Errno/Call or Text say why
  Stop = 6,   // caller -> helper: end the stream
  Ended = 7,  // helper -> caller: the stream ended; Text is why, if not asked
  Stats = 8,  // helper -> caller: Drops, the kernel's drop count so far
  // caller -> helper: which process holds socket inode Drops of user IfIndex?
  // The helper answers such questions until the caller closes the socket.
  SocketOwner = 9,
  Owner = 10, // helper -> caller: IfIndex its pid (0: none the caller may know of), Name
};

struct THelperMessage {
  uint32_t Magic = kHelperMagic;
  uint16_t Version = kHelperProtocolVersion;
  uint16_t Kind = 0;
  int32_t IfIndex = 0;
  int32_t SnapLen = 0;
  int32_t Errno = 0;
  int32_t LinkType = 0;
  uint8_t Promiscuous = 0;
  std::array<uint8_t, 6> Mac{};
  uint8_t Reserved = 0;
  char Call[32] = {};   // the failing system call, for an errno
  char Name[64] = {};   // the adapter
  char Text[1024] = {}; // an error text
  uint64_t Drops = 0;   // packets the kernel dropped (Stats, Ended)
};
// The layout on the wire; a change is a new protocol version.
static_assert(sizeof(THelperMessage) == 1160);

// Message kind of `message`, or 0 when it is not one.
EHelperMessage HelperMessageKind(const THelperMessage &message);
// Copies `text` into a fixed field, cut to fit and always terminated.
template <size_t N> void SetHelperText(char (&field)[N], const std::string &text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(field, n);
  field[n] = '\0';
}
// A fixed field as a string, never reading past it.
template <size_t N> std::string HelperText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0')
    ++n;
  return std::string(field, n);
}

// Sends one message, with `passFd` attached (SCM_RIGHTS) when not -1.
// False with errno set when the send fails.
bool SendHelperMessage(int socket, const THelperMessage &message, int passFd = -1);
// Any bytes as one packet, with `passFd` attached when not -1: what
// SendHelperMessage sends, for peers that speak otherwise. Bytes sent, or -1.
ssize_t SendHelperPacket(int socket, const void *bytes, size_t size, int passFd = -1);

enum class EHelperReceive {
  Message,      // `message` holds a message of this version
  Closed,       // the peer closed the socket
  TimedOut,     // nothing within the time-out
  Failed,       // the socket failed; errno says why
  Garbled,      // not a message of this protocol (wrong size or magic)
  OtherVersion, // a message of another protocol version: PeerVersion says which
};

struct THelperReceived {
  EHelperReceive Result = EHelperReceive::Failed;
  THelperMessage Message;
  int Fd = -1; // a descriptor that came along (close-on-exec), or -1
  uint16_t PeerVersion = 0;
};

// Waits up to `timeoutMs` (negative: without end) for one message.
THelperReceived ReceiveHelperMessage(int socket, int timeoutMs);
