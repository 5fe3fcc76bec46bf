// vantor-capture: the one program of Vantor that holds capture rights. The
// window and vantor-cli start it with a socket at descriptor 3, ask for one
// capture, and get back either the raw engine's packet socket or a stream of
// the adapter's records. It opens that capture with only the capabilities
// the capture needs, then gives up every capability before a packet byte is
// read. It reads no environment and no file of the user's, and links neither
// Qt nor the plug-in or settings code.
#include "capture/helper_protocol.h"
#include "capture/packet_socket.h"
#include "capture/process_capabilities.h"
#include "helper/adapter_stream.h"
#include "programs/process_index.h"

#include <linux/capability.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTOR_HELPER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VANTOR_HELPER_ASAN)
// A process started with file capabilities cannot be traced, which the leak
// checker needs at exit; in sanitizer builds the helper runs without it.
extern "C" const char *__asan_default_options() {
  return "detect_leaks=0";
}
#endif

namespace {

// The helper answers only requests arriving this soon after it starts.
constexpr int kRequestTimeoutMs = 10000;

// Sends one answer; the exit status follows from what was answered.
bool reply(int control, EHelperMessage kind, int err, const std::string &call,
           const std::string &text, int fd = -1) {
  THelperMessage message;
  message.Kind = uint16_t(kind);
  message.Errno = err;
  SetHelperText(message.Call, call);
  SetHelperText(message.Text, text);
  return SendHelperMessage(control, message, fd);
}

int failed(int control, int err, const std::string &call, const std::string &text = {}) {
  reply(control, EHelperMessage::Failed, err, call, text);
  return 1;
}

int openPacketSocket(int control, const THelperMessage &request) {
  if (!KeepOnlyCapabilities({CAP_NET_RAW}))
    return failed(control, errno, "capset");
  int err = 0;
  std::string call;
  const int fd = OpenPacketSocket(unsigned(request.IfIndex), err, call);
  // The caller reads the socket; nothing here needs a right any more.
  if (!DropAllPrivileges()) {
    if (fd >= 0)
      close(fd);
    return failed(control, errno, "capset");
  }
  if (fd < 0)
    return failed(control, err, call);
  const bool sent = reply(control, EHelperMessage::Opened, 0, "", "", fd);
  close(fd);
  return sent ? 0 : 1;
}

// Only when the administrator granted CAP_SYS_PTRACE and
// CAP_DAC_READ_SEARCH besides the capture rights (an opt-in): which process
// of another user holds a socket, for the programs list. Listing another
// user's /proc/PID/fd takes the second, reading its links the first. The
// helper keeps those two and reads /proc only.
int serveSocketOwners(int control, THelperMessage question) {
  if (!HoldsCapability(CAP_SYS_PTRACE) || !HoldsCapability(CAP_DAC_READ_SEARCH)) {
    DropAllPrivileges();
    return failed(control, EPERM, "capget",
                  "vantor-capture holds no right to see other users' processes");
  }
  if (!KeepOnlyCapabilities({CAP_SYS_PTRACE, CAP_DAC_READ_SEARCH}))
    return failed(control, errno, "capset");
  TProcessIndex processes;
  processes.ScanNewProcesses();
  for (;;) {
    THelperMessage answer;
    answer.Kind = uint16_t(EHelperMessage::Owner);
    const TProcessRecord *owner =
        processes.Locate(uint32_t(question.Drops), uint32_t(question.IfIndex));
    if (owner && !owner->Name.empty()) { // empty: it ended while it was read
      answer.IfIndex = owner->Pid;
      SetHelperText(answer.Name, owner->Name);
      SetHelperText(answer.Text, owner->CommandLine);
    }
    if (!SendHelperMessage(control, answer))
      return 1;
    const THelperReceived next = ReceiveHelperMessage(control, -1);
    if (next.Fd >= 0)
      close(next.Fd);
    if (next.Result != EHelperReceive::Message ||
        HelperMessageKind(next.Message) != EHelperMessage::SocketOwner)
      return 0;
    question = next.Message;
  }
}

} // namespace

int main() {
  // Nothing the user's environment says may steer a program with rights
  // (the dynamic loader already ignores it: file capabilities make the
  // process secure-execution). The C locale stays: no text is translated.
  clearenv();
  std::signal(SIGPIPE, SIG_IGN);

  const int control = kHelperSocketFd;
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(control, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
    std::fputs("vantor-capture opens captures for Vantor and vantor-cli, which start it;\n"
               "it is not run by hand.\n",
               stderr);
    return 2;
  }
  THelperMessage hello;
  hello.Kind = uint16_t(EHelperMessage::Hello);
  if (!SendHelperMessage(control, hello))
    return 1;

  const THelperReceived request = ReceiveHelperMessage(control, kRequestTimeoutMs);
  if (request.Fd >= 0)
    close(request.Fd);
  if (request.Result == EHelperReceive::OtherVersion) {
    failed(control, 0, "",
           "vantor-capture speaks protocol version " + std::to_string(kHelperProtocolVersion) +
               ", its caller version " + std::to_string(request.PeerVersion));
    return 3;
  }
  if (request.Result != EHelperReceive::Message)
    return 1;

  if (HelperMessageKind(request.Message) == EHelperMessage::SocketOwner)
    return serveSocketOwners(control, request.Message);
  // Without its rights the helper can open nothing: say so plainly, so the
  // caller can tell the user how to grant them.
  if (!HoldsCapability(CAP_NET_RAW)) {
    DropAllPrivileges();
    return failed(control, EPERM, "capget", "vantor-capture holds no capture rights");
  }
  switch (HelperMessageKind(request.Message)) {
  case EHelperMessage::PacketSocket:
    return openPacketSocket(control, request.Message);
  case EHelperMessage::PcapAdapter:
    if (!KeepOnlyCapabilities({CAP_NET_RAW, CAP_NET_ADMIN}))
      return failed(control, errno, "capset");
    return StreamAdapter(control, request.Message);
  default:
    DropAllPrivileges();
    return failed(control, 0, "", "vantor-capture: unknown request");
  }
}
