// vantor-capture: the one program of Vantor that holds capture rights. The
// window and vantor-cli start it with a socket at descriptor 3, ask for one
// capture of a network interface, and get back a pipe that carries its
// records: the sockets it opens stay here, so a caller can capture but never
// send. It opens that capture with only the capabilities the capture needs,
// then gives up every capability before a filter is compiled or a packet
// byte read. It reads no environment and no file of the user's, and links
// neither Qt nor the plug-in or settings code.
#include "capture/helper_protocol.h"
#include "capture/process_capabilities.h"
#include "helper/adapter_stream.h"
#include "helper/helper_failure.h"
#include "helper/packet_stream.h"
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

// Whether the caller may learn who `owner` is: a process of its own user
// (root may learn of any) whose /proc folder the caller could look into
// itself, without this helper's rights (access() checks as the real user,
// with no capability: a /proc mounted hidepid hides what it hides).
bool showsOwnerTo(const TProcessRecord &owner, uint32_t caller) {
  if (caller != 0 && owner.Uid != caller)
    return false;
  const std::string folder = "/proc/" + std::to_string(owner.Pid);
  return access(folder.c_str(), X_OK) == 0;
}

// Only when the administrator granted CAP_SYS_PTRACE and
// CAP_DAC_READ_SEARCH besides the capture rights (an opt-in): which process
// holds a socket, for the programs list, where the caller's own view of
// /proc falls short (a process of its user that is not dumpable). The
// answer names only processes of the caller's own user (any, for root) that
// /proc shows the caller, and never their command lines. The helper keeps
// those two rights and reads /proc only.
int serveSocketOwners(int control, THelperMessage question) {
  if (!HoldsCapability(CAP_SYS_PTRACE) || !HoldsCapability(CAP_DAC_READ_SEARCH)) {
    DropAllPrivileges();
    return ReplyFailed(control, EPERM, "capget",
                       "vantor-capture holds no right to see other users' processes");
  }
  if (!KeepOnlyCapabilities({CAP_SYS_PTRACE, CAP_DAC_READ_SEARCH}))
    return ReplyFailed(control, errno, "capset");
  // A program with file capabilities keeps its caller's real user.
  const uint32_t caller = uint32_t(getuid());
  TProcessIndex processes;
  processes.ScanNewProcesses();
  for (;;) {
    THelperMessage answer;
    answer.Kind = uint16_t(EHelperMessage::Owner);
    // The uid asked for only guides the search, and only root's question
    // may name another user's.
    const uint32_t uid = caller == 0 ? uint32_t(question.IfIndex) : caller;
    const TProcessRecord *owner = processes.Locate(uint32_t(question.Drops), uid);
    if (owner && !owner->Name.empty() && // empty: it ended while it was read
        showsOwnerTo(*owner, caller)) {
      answer.IfIndex = owner->Pid;
      SetHelperText(answer.Name, owner->Name);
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
    ReplyFailed(control, 0, "",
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
    return ReplyFailed(control, EPERM, "capget", "vantor-capture holds no capture rights");
  }
  switch (HelperMessageKind(request.Message)) {
  case EHelperMessage::PacketSocket:
    return StreamPacketSocket(control, request.Message);
  case EHelperMessage::PcapAdapter:
    return StreamAdapter(control, request.Message);
  default:
    DropAllPrivileges();
    return ReplyFailed(control, 0, "", "vantor-capture: unknown request");
  }
}
