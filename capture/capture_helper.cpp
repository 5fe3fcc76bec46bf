/*
 * Runs the capture helper as a child process joined by a sequenced-packet socket pair, and talks
 * to it one fixed-size message at a time. Start finds and spawns it and waits for its Hello.
 * OpenPacketStream and OpenAdapter each send one request through ask, which returns the Opened
 * answer's descriptor or turns any other answer into an ECaptureError through throwFailure. Once a
 * stream is open, PollStats and EndReason read Stats and Ended messages through takeMessage,
 * keeping the drop count and the end text. The destructor closes the socket and reaps the helper,
 * killing it if it outlasts kExitWait.
 */
#include "capture/capture_helper.h"

#include "capture/capture_error.h"
#include "capture/capture_rights.h"
#include "capture/helper_protocol.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// The helper answers at once; this only bounds a helper that hangs.
constexpr int kAnswerTimeoutMs = 10000;
// How long the destructor waits for the helper to exit by itself before it sends SIGKILL.
constexpr std::chrono::milliseconds kExitWait{2000};

std::string quoted(const std::string &text) {
  return "\"" + text + "\"";
}

// Used for EPERM and EACCES answers: the message ends with the command that grants the helper its
// rights.
std::string noRightsText(const std::string &path) {
  return "Capturing needs rights that the capture helper " + quoted(path) +
         " does not hold. Grant them once with:\n  " + GrantRightsCommand(path) +
         "\nor run Vantor as root.";
}

// Starts `path` with `childEnd` at the helper's descriptor, no environment,
// in a process group of its own (ctrl-C in a terminal goes to the caller,
// which then stops the capture in order) and no blocked signals.
pid_t spawnHelper(const std::string &path, int childEnd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // In the child the socket end lands on kHelperSocketFd, and dup2 leaves that copy without
  // close-on-exec, so it outlives the exec while the close-on-exec descriptors made here do not.
  posix_spawn_file_actions_adddup2(&actions, childEnd, kHelperSocketFd);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Group 0 makes the child the leader of a new group whose id is its own pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  char *argv[] = {const_cast<char *>(kCaptureHelperName), nullptr};
  // An empty environment: the helper inherits no variables from the caller.
  char *envp[] = {nullptr};
  pid_t pid = -1;
  const int err = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error instead of setting errno; it is put in errno, which the caller
  // reads right away.
  if (err != 0) {
    errno = err;
    return -1;
  }
  return pid;
}

} // namespace

std::unique_ptr<TCaptureHelper> TCaptureHelper::Start() {
  std::vector<std::string> searched;
  const std::string path = FindCaptureHelper(searched);
  if (path.empty()) {
    std::string places;
    for (const std::string &place : searched)
      places += "\n  " + place;
    throw ECaptureError("Capturing needs the capture helper " + std::string(kCaptureHelperName) +
                        ", which was not found. Looked for:" + places +
                        "\nReinstall Vantor, or run it as root.");
  }
  int ends[2];
  // SOCK_SEQPACKET keeps each message whole; SOCK_CLOEXEC keeps both ends out of any other program
  // this process starts.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    throw ECaptureError("Cannot start the capture helper " + quoted(path) +
                        ": socketpair: " + ErrnoText(errno));
  // Kept above the standard descriptors, so the dup2 in the child always
  // makes a fresh descriptor without close-on-exec.
  const int childEnd = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
  // The original child end is not needed once duplicated; when fcntl fails, childEnd is -1 and no
  // spawn is tried.
  close(ends[1]);
  const pid_t pid = childEnd >= 0 ? spawnHelper(path, childEnd) : -1;
  // Taken before the close below can change errno.
  const int spawnErr = errno;
  if (childEnd >= 0)
    close(childEnd);
  if (pid < 0) {
    close(ends[0]);
    throw ECaptureError("Cannot start the capture helper " + quoted(path) + ": " +
                        ErrnoText(spawnErr));
  }
  // From here the object owns the pid and the socket, so a throw below closes the socket and reaps
  // the child in the destructor.
  std::unique_ptr<TCaptureHelper> helper(new TCaptureHelper(path, pid, ends[0]));
  // The first message must be Hello; a helper of another protocol version is reported by
  // throwFailure as OtherVersion.
  const THelperReceived hello = ReceiveHelperMessage(helper->socket_, kAnswerTimeoutMs);
  if (hello.Result != EHelperReceive::Message ||
      HelperMessageKind(hello.Message) != EHelperMessage::Hello)
    helper->throwFailure(hello, "did not greet");
  return helper;
}

// The question reuses message fields: Drops carries the inode and IfIndex the uid; the answer's
// IfIndex carries the pid.
bool TCaptureHelper::SocketOwner(uint32_t inode, uint32_t uid, TSocketOwnerAnswer &answer) {
  answer = TSocketOwnerAnswer{};
  THelperMessage question;
  question.Kind = uint16_t(EHelperMessage::SocketOwner);
  question.Drops = inode;
  question.IfIndex = int32_t(uid);
  if (socket_ < 0 || !SendHelperMessage(socket_, question)) {
    answer.Refused = true;
    return false;
  }
  const THelperReceived reply = ReceiveHelperMessage(socket_, kAnswerTimeoutMs);
  // A descriptor has no use with this answer; any that came is closed so it does not leak.
  if (reply.Fd >= 0)
    close(reply.Fd);
  if (reply.Result != EHelperReceive::Message ||
      HelperMessageKind(reply.Message) != EHelperMessage::Owner) {
    answer.Refused = true;
    return false;
  }
  answer.Pid = reply.Message.IfIndex;
  answer.Name = HelperText(reply.Message.Name);
  // A pid of 0 or less means no owner was found; Refused stays false then.
  return answer.Pid > 0;
}

TCaptureHelper::TCaptureHelper(std::string path, pid_t pid, int socket)
    : path_(std::move(path)), pid_(pid), socket_(socket) {}

TCaptureHelper::~TCaptureHelper() {
  if (socket_ >= 0)
    close(socket_);
  // A pid of 0 or less would make waitpid and kill act on a process group, so nothing is waited
  // for then.
  if (pid_ <= 0)
    return;
  // A closed socket tells the helper to end; one that does not is ended.
  const auto deadline = std::chrono::steady_clock::now() + kExitWait;
  // Polled every 5 ms: WNOHANG gives 0 while the child runs, and a reaped child or an error ends
  // the loop. Example: a helper still running after 2000 ms is killed, then waited for without
  // WNOHANG.
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TCaptureHelper::throwFailure(const THelperReceived &received, const std::string &what) const {
  const std::string helper = "The capture helper " + quoted(path_);
  switch (received.Result) {
  case EHelperReceive::OtherVersion:
    throw ECaptureError(helper + " speaks protocol version " +
                        std::to_string(received.PeerVersion) + "; this Vantor speaks version " +
                        std::to_string(kHelperProtocolVersion) +
                        ". Install the vantor-capture that came with this Vantor.");
  case EHelperReceive::TimedOut:
    throw ECaptureError(helper + " did not answer.");
  case EHelperReceive::Message:
    break;
  default:
    throw ECaptureError(helper + " ended without an answer (" + what + ").");
  }
  const THelperMessage &m = received.Message;
  if (HelperMessageKind(m) != EHelperMessage::Failed)
    throw ECaptureError(helper + " gave an answer out of turn (" + what + ").");
  // Missing rights: the text tells how to grant them, and names the failing call as well unless
  // that call was capget.
  if (m.Errno == EPERM || m.Errno == EACCES) {
    std::string text = noRightsText(path_);
    const std::string call = HelperText(m.Call);
    if (call != "capget")
      text = SocketErrorMessage(m.Errno, call) + "\n" + text;
    throw ECaptureError(text);
  }
  // Any other errno reads as a failed socket call; without one, the helper's own text is the
  // message.
  if (m.Errno != 0)
    ThrowSocketError(m.Errno, HelperText(m.Call));
  throw ECaptureError(HelperText(m.Text));
}

THelperReceived TCaptureHelper::ask(const THelperMessage &request, const std::string &what) {
  if (!SendHelperMessage(socket_, request))
    throw ECaptureError("The capture helper " + quoted(path_) + " ended before it was asked.");
  THelperReceived answer = ReceiveHelperMessage(socket_, kAnswerTimeoutMs);
  // Only an Opened answer that brought a descriptor counts; the caller then owns that descriptor.
  if (answer.Result == EHelperReceive::Message &&
      HelperMessageKind(answer.Message) == EHelperMessage::Opened && answer.Fd >= 0)
    return answer;
  // The descriptor of any other answer is closed before the throw.
  if (answer.Fd >= 0)
    close(answer.Fd);
  throwFailure(answer, what);
}

int TCaptureHelper::OpenPacketStream(unsigned ifIndex, uint32_t snapLength,
                                     const std::string &captureFilter) {
  THelperMessage request;
  request.Kind = uint16_t(EHelperMessage::PacketSocket);
  request.IfIndex = int32_t(ifIndex);
  request.SnapLen = int32_t(snapLength);
  // The filter goes in the message's Text field, so an over-long filter throws before anything is
  // sent.
  setCaptureFilter(request, captureFilter);
  return ask(request, "packet socket").Fd;
}

TCaptureHelper::TAdapterStream TCaptureHelper::OpenAdapter(const std::string &adapter,
                                                           int32_t snapLen, bool promiscuous,
                                                           const std::string &captureFilter) {
  THelperMessage request;
  request.Kind = uint16_t(EHelperMessage::PcapAdapter);
  request.SnapLen = snapLen;
  request.Promiscuous = promiscuous ? 1 : 0;
  SetHelperText(request.Name, adapter);
  // A name that reads back different from the one set did not fit the field whole.
  if (HelperText(request.Name) != adapter)
    throw ECaptureError("Cannot Open Adapter " + quoted(adapter) + ": the name is too long");
  setCaptureFilter(request, captureFilter);
  const THelperReceived answer = ask(request, "adapter");
  TAdapterStream stream;
  stream.Fd = answer.Fd;
  stream.LinkType = answer.Message.LinkType;
  stream.Mac = answer.Message.Mac;
  // With Opened, the Text field carries why the MAC could not be read.
  stream.MacError = HelperText(answer.Message.Text);
  return stream;
}

void TCaptureHelper::setCaptureFilter(THelperMessage &request, const std::string &filter) {
  SetHelperText(request.Text, filter);
  if (HelperText(request.Text) != filter)
    throw ECaptureError("Capture filter: longer than " + std::to_string(sizeof request.Text - 1) +
                        " characters");
}

void TCaptureHelper::RequestStop() {
  THelperMessage stop;
  stop.Kind = uint16_t(EHelperMessage::Stop);
  // No answer is awaited here; the Ended message that follows is taken later by PollStats or
  // EndReason.
  SendHelperMessage(socket_, stop);
}

// False on timeout, a closed socket or a failed receive; true for any message taken, whatever its
// kind.
bool TCaptureHelper::takeMessage(int timeoutMs) {
  const THelperReceived answer = ReceiveHelperMessage(socket_, timeoutMs);
  if (answer.Fd >= 0)
    close(answer.Fd);
  if (answer.Result != EHelperReceive::Message)
    return false;
  const EHelperMessage kind = HelperMessageKind(answer.Message);
  if (kind == EHelperMessage::Stats || kind == EHelperMessage::Ended)
    drops_.store(answer.Message.Drops, std::memory_order_relaxed);
  if (kind == EHelperMessage::Ended)
    ended_ = HelperText(answer.Message.Text);
  return true;
}

void TCaptureHelper::PollStats() {
  // A timeout of 0 takes only messages already waiting; the loop stops at the first empty poll, or
  // once Ended came, whose text then waits for EndReason.
  while (!ended_ && takeMessage(0)) {
  }
}

std::string TCaptureHelper::EndReason(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Each pass waits only what is left of timeoutMs. Example: with 1000 ms and a Stats message at
  // 300 ms, the next receive waits about 700 ms.
  while (!ended_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !takeMessage(int(left.count())))
      break;
  }
  if (ended_)
    return *ended_;
  // No Ended message within the time: the helper ended or hung without saying why.
  return "The capture helper " + quoted(path_) + " ended unexpectedly";
}

void TCaptureHelper::Kill() {
  // The stream ends with the helper; the destructor still reaps the process.
  if (pid_ > 0)
    kill(pid_, SIGKILL);
}
