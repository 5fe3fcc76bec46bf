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
  msghdr header{};
  iovec part{const_cast<uint8_t *>(data), size};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (withFd) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr *rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    *reinterpret_cast<int *>(CMSG_DATA(rights)) = ends[0];
  }
  if (sendmsg(ends[0], &header, 0) >= 0) {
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
