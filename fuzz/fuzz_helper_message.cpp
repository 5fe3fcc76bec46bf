// What the capture helper and the engines read from each other: any packet
// on the socket, with or without a descriptor attached.
#include "capture/helper_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    return 0;
  // An odd first byte sends a descriptor along, as an Opened answer does.
  const bool withFd = size > 0 && (data[0] & 1);
  if (SendHelperPacket(ends[0], data, size, withFd ? ends[0] : -1) >= 0) {
    const THelperReceived got = ReceiveHelperMessage(ends[1], 0);
    if (got.Result == EHelperReceive::Message) {
      (void)HelperText(got.Message.Text);
      (void)HelperText(got.Message.Name);
      (void)HelperText(got.Message.Call);
    }
    if (got.Fd >= 0)
      close(got.Fd);
  }
  close(ends[0]);
  close(ends[1]);
  return 0;
}
