/*
 * Sets up network namespaces joined by veth pairs for tests by running iproute2 commands through
 * RunCommand. RunCommand runs each command with popen in this process, or, once DropToUserForTests
 * has forked a root process and dropped this one to a user, sends it over a Unix socket pair to
 * that process and waits for the status and output. TestNetnsPair derives its namespace,
 * interface, address and MAC names from the pid and a per-process serial, builds everything in
 * create() and records in flags what exists, so destroy() removes only that. enterA and leave move
 * the calling thread with setns and must run on the same thread; runIn and exec reach a side
 * through a new thread or `ip netns exec`.
 */
#include "tests/support/netns.h"

#include "packet/ip6_text.h"

#include "packet/text_format.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kNetnsDir = "/var/run/netns/";

// Serial numbers handed out in construction order; they keep the names and subnets of pairs alive
// at the same time in one process apart.
std::atomic<int> pairsMade{0};

std::string errnoText(int err) {
  char buffer[256];
  // Assigning the result to std::string relies on the GNU form of strerror_r, whose char* result
  // may point at a static string instead of `buffer`.
  return strerror_r(err, buffer, sizeof buffer);
}

bool enterNamespace(const std::string &ns, std::string &error) {
  const std::string path = kNetnsDir + ns;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "open " + path + ": " + errnoText(errno);
    return false;
  }
  // setns with CLONE_NEWNET moves only the calling thread, and the thread stays in the namespace
  // after the descriptor is closed.
  const bool entered = setns(fd, CLONE_NEWNET) == 0;
  if (!entered)
    error = "setns " + path + ": " + errnoText(errno);
  close(fd);
  return entered;
}

// Pairs left behind by a test program that was killed: their names carry
// the pid of a process that no longer exists.
void removeStalePairs() {
  DIR *dir = opendir(kNetnsDir);
  if (!dir)
    return;
  const std::string prefix = "vantor-";
  while (const dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Only names starting with the prefix; everything else under the folder is left alone.
    if (name.rfind(prefix, 0) != 0)
      continue;
    // atoi stops at the first dash, so "vantor-4321-0-a" gives 4321. ESRCH means no such process;
    // EPERM would mean it still exists, so that pair is kept.
    const int pid = std::atoi(name.c_str() + prefix.size());
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
      RunCommand("ip netns del " + name);
  }
  closedir(dir);
}

std::string macText(const std::array<uint8_t, 6> &mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

} // namespace

namespace {

CommandOutput runHere(const std::string &command) {
  CommandOutput result;
  // Standard error is folded into the output so that step() can report why a command failed.
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    result.output = "popen: " + errnoText(errno);
    return result;
  }
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
    result.output.append(chunk, n);
  const int status = pclose(pipe);
  // The status stays -1 when pclose fails or the shell was killed by a signal.
  if (status != -1 && WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  return result;
}

// The root process's end of the command channel once the test program has
// dropped to its user; -1 before.
int runnerSocket = -1;
// Holds each request and its reply together, so threads calling RunCommand at once cannot read
// each other's replies.
std::mutex runnerMutex;

// Moves all `size` bytes with read or write, however many calls it takes.
template <typename Transfer, typename Buffer>
bool transferAll(Transfer transfer, int fd, Buffer *data, size_t size) {
  auto *next =
      reinterpret_cast<std::conditional_t<std::is_const_v<Buffer>, const char, char> *>(data);
  while (size > 0) {
    const ssize_t n = transfer(fd, next, size);
    // A call interrupted by a signal is retried; a read of 0 bytes means the other end closed, and
    // that ends the transfer with false.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    next += n;
    size -= size_t(n);
  }
  return true;
}

bool writeAll(int fd, const void *data, size_t size) {
  return transferAll(::write, fd, data, size);
}

bool readAll(int fd, void *data, size_t size) {
  return transferAll(::read, fd, data, size);
}

// Frame: a 4-byte status, an 8-byte length, then the bytes, all in host order, which both ends
// share because they are one forked program. "ip -V" goes out as status 0, length 5 and 5 bytes.
bool sendText(int fd, int32_t status, const std::string &text) {
  const uint64_t size = text.size();
  return writeAll(fd, &status, sizeof status) && writeAll(fd, &size, sizeof size) &&
         writeAll(fd, text.data(), text.size());
}

bool receiveText(int fd, int32_t &status, std::string &text) {
  uint64_t size = 0;
  // A length over 64 MiB is refused before `resize` could allocate it.
  if (!readAll(fd, &status, sizeof status) || !readAll(fd, &size, sizeof size) ||
      size > (64u << 20))
    return false;
  text.resize(size);
  return readAll(fd, text.data(), size);
}

// The root side: runs each command it is sent until the test program ends,
// then removes `cleanup`.
[[noreturn]] void serveCommands(int fd, const std::string &cleanup) {
  // Requests carry status 0, which is ignored here.
  int32_t unused;
  std::string command;
  // The loop ends when the test program's end closes, which happens when it exits.
  while (receiveText(fd, unused, command)) {
    const CommandOutput out = runHere(command);
    if (!sendText(fd, out.status, out.output))
      break;
  }
  if (!cleanup.empty())
    runHere("rm -rf '" + cleanup + "'");
  // _exit keeps the forked copy from running the test program's exit handlers and destructors.
  _exit(0);
}

} // namespace

CommandOutput RunCommand(const std::string &command) {
  if (runnerSocket < 0)
    return runHere(command);
  std::lock_guard lock(runnerMutex);
  CommandOutput result;
  int32_t status = -1;
  // On a broken channel the status stays -1, as for a command that could not be run.
  if (!sendText(runnerSocket, 0, command) || !receiveText(runnerSocket, status, result.output)) {
    result.output = "the root command process is gone";
    return result;
  }
  result.status = status;
  return result;
}

bool RunningAsDroppedUser() {
  return runnerSocket >= 0;
}

bool DropToUserForTests(const std::string &user, const std::string &helperSource,
                        std::string &error) {
  if (geteuid() != 0) {
    error = "running as a user already needs root to start";
    return false;
  }
  const passwd *account = getpwnam(user.c_str());
  if (!account) {
    error = "no user " + user;
    return false;
  }
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  // The helper goes where the user can reach it and where file capabilities
  // count (not a nosuid mount).
  std::string folder = "/tmp/vantor-helper-XXXXXX";
  // mkdtemp replaces the Xs in place, through the string's writable buffer.
  if (!mkdtemp(folder.data())) {
    error = "mkdtemp: " + errnoText(errno);
    return false;
  }
  const std::string helper = folder + "/vantor-capture";
  for (const std::string &step :
       {"chmod 0755 '" + folder + "'", "cp '" + helperSource + "' '" + helper + "'",
        "chmod 0755 '" + helper + "'", "setcap cap_net_raw,cap_net_admin=eip '" + helper + "'"}) {
    const CommandOutput out = runHere(step);
    if (out.status != 0) {
      error = "`" + step + "` failed: " + out.output;
      runHere("rm -rf '" + folder + "'");
      return false;
    }
  }
  int ends[2];
  // SOCK_CLOEXEC keeps commands started with popen from inheriting an end and holding the channel
  // open.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = "socketpair: " + errnoText(errno);
    return false;
  }
  // The fork comes before the drop, so the child keeps root.
  const pid_t pid = fork();
  if (pid < 0) {
    error = "fork: " + errnoText(errno);
    return false;
  }
  if (pid == 0) {
    close(ends[0]);
    serveCommands(ends[1], folder);
  }
  close(ends[1]);
  runnerSocket = ends[0];
  // Supplementary groups and the group id must be changed while still root; after setresuid the
  // process could no longer change them.
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(uid, uid, uid) != 0) {
    error = "cannot become " + user + ": " + errnoText(errno);
    return false;
  }
  // Changing to a user made the process undumpable; the leak checker needs
  // it dumpable to inspect the process at exit.
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  setenv("VANTOR_CAPTURE_HELPER", helper.c_str(), 1);
  return true;
}

TestNetnsPair::TestNetnsPair(Layout layout, Addresses addresses)
    : hostEnd_(layout == Layout::HostEnd), addresses_(addresses) {
  const int pid = int(getpid());
  const int serial = pairsMade.fetch_add(1);
  // Each pair gets its own /24, so a frame that strays from one pair into
  // another test's capture can never be mistaken for its own.
  const int subnet = 1 + (pid + serial) % 254;
  const std::string prefix = "10.231." + std::to_string(subnet) + ".";
  // The "vantor-<pid>-" form is what removeStalePairs parses to find pairs whose process is gone.
  const std::string stem = "vantor-" + std::to_string(pid) + "-" + std::to_string(serial);
  a_.ns = stem + "-a";
  b_.ns = stem + "-b";
  // Interface names live inside the new namespaces, so short fixed names
  // cannot collide (and must fit IFNAMSIZ).
  a_.dev = "vta" + std::to_string(serial % 1000);
  if (hostEnd_) {
    // A host end lives beside the machine's own interfaces: the pid keeps
    // its name unique (IFNAMSIZ allows 15 characters).
    a_.ns.clear();
    // At most "vh" plus 7 digits, "x" and 2 digits, 12 characters: pid 4321 with serial 3 gives
    // "vh4321x3".
    a_.dev = "vh" + std::to_string(pid % 10000000) + "x" + std::to_string(serial % 100);
  }
  b_.dev = "vtb" + std::to_string(serial % 1000);
  if (addresses_ != Addresses::Ipv6Only) {
    a_.addrText = prefix + "1";
    b_.addrText = prefix + "2";
    a_.addr = TextToAddr(a_.addrText);
    b_.addr = TextToAddr(b_.addrText);
  }
  if (addresses_ != Addresses::Ipv4) {
    char prefix6[32];
    // The subnet is written in hex, so subnet 4 gives fd00:231:4::1 and fd00:231:4::2.
    std::snprintf(prefix6, sizeof prefix6, "fd00:231:%x::", subnet);
    a_.addr6Text = std::string(prefix6) + "1";
    b_.addr6Text = std::string(prefix6) + "2";
    TryTextToIp6(a_.addr6Text, a_.addr6);
    TryTextToIp6(b_.addr6Text, b_.addr6);
  }
  // A first byte of 0x02 marks a locally administered unicast address; the serial wraps at 256.
  a_.mac = {0x02, 0x76, 0x6e, uint8_t(subnet), uint8_t(serial), 0x01};
  b_.mac = {0x02, 0x76, 0x6e, uint8_t(subnet), uint8_t(serial), 0x02};
  static std::once_flag staleRemoved;
  // Runs once per process, before the first pair's names could be mistaken for stale ones.
  std::call_once(staleRemoved, removeStalePairs);
  ready_ = create();
  if (!ready_)
    destroy();
}

TestNetnsPair::~TestNetnsPair() {
  destroy();
}

bool TestNetnsPair::step(const std::string &command, bool required) {
  const CommandOutput run = RunCommand(command);
  // A failure of a step that is not required is ignored and counts as success.
  if (run.status == 0 || !required)
    return true;
  std::string output = run.output;
  // Trailing newlines are trimmed so the command's message ends the error text cleanly.
  while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back())))
    output.pop_back();
  error_ = "cannot set up the test network namespaces: `" + command + "` failed (status " +
           std::to_string(run.status) + "): " + output;
  if (geteuid() != 0)
    error_ += " (not running as root: network namespaces need CAP_SYS_ADMIN and CAP_NET_ADMIN)";
  return false;
}

bool TestNetnsPair::create() {
  if (RunCommand("ip -V").status != 0) {
    error_ = "cannot set up the test network namespaces: iproute2's `ip` is not available";
    return false;
  }
  if (!hostEnd_) {
    if (!step("ip netns add " + a_.ns))
      return false;
    // Each flag is set right after its object exists, so a later failure leaves destroy() an exact
    // record.
    nsACreated_ = true;
  }
  if (!step("ip netns add " + b_.ns))
    return false;
  nsBCreated_ = true;
  const bool ipv6 = addresses_ != Addresses::Ipv4;
  // The sysctl takes "1" to disable, so IPv6 wanted means writing 0.
  const std::string ipv6Off = ipv6 ? "0" : "1";
  for (const NetnsSide *side : {&a_, &b_}) {
    // A host end has no namespace of its own, and its interface gets its own sysctl after the link
    // exists.
    if (side->ns.empty())
      continue;
    // Without IPv6 no router solicitations or MLD reports show up in the
    // captures; a kernel without IPv6 has nothing to turn off.
    step("ip netns exec " + side->ns + " sysctl -qw net.ipv6.conf.all.disable_ipv6=" + ipv6Off +
             " net.ipv6.conf.default.disable_ipv6=" + ipv6Off,
         !ipv6);
  }
  const std::string aPlace = hostEnd_ ? "" : " netns " + a_.ns;
  // One command creates both veth ends and places each; without "netns" the A end stays in this
  // process's namespace.
  if (!step("ip link add " + a_.dev + aPlace + " address " + macText(a_.mac) +
            " type veth peer name " + b_.dev + " netns " + b_.ns + " address " + macText(b_.mac)))
    return false;
  hostLinkMade_ = hostEnd_;
  if (hostEnd_)
    step("sysctl -qw net.ipv6.conf." + a_.dev + ".disable_ipv6=" + ipv6Off, !ipv6);
  for (const NetnsSide *side : {&a_, &b_}) {
    // Commands for a side run as "ip -n NS ..." or, for a host end, as plain "ip ...".
    const std::string in = side->ns.empty() ? "ip " : "ip -n " + side->ns + " ";
    // nodad makes the IPv6 address usable at once; the loopback is raised only in namespaces made
    // here, never the host's.
    if ((!side->addrText.empty() &&
         !step(in + "addr add " + side->addrText + "/24 dev " + side->dev)) ||
        (!side->addr6Text.empty() &&
         !step(in + "-6 addr add " + side->addr6Text + "/64 dev " + side->dev + " nodad")) ||
        (!side->ns.empty() && !step(in + "link set lo up")) ||
        !step(in + "link set " + side->dev + " up"))
      return false;
  }
  return true;
}

void TestNetnsPair::destroy() {
  leave();
  // The veth goes first: a socket left open somewhere would keep namespace
  // A, and with it the pair, alive after its name is gone.
  if (hostLinkMade_) {
    // Deleting one veth end deletes its peer in B too.
    RunCommand("ip link del " + a_.dev);
    hostLinkMade_ = false;
  }
  if (nsACreated_) {
    RunCommand("ip -n " + a_.ns + " link del " + a_.dev);
    RunCommand("ip netns del " + a_.ns);
    nsACreated_ = false;
  }
  if (nsBCreated_) {
    RunCommand("ip netns del " + b_.ns);
    nsBCreated_ = false;
  }
}

bool TestNetnsPair::enterA() {
  if (hostEnd_)
    return true;
  // A second enterA would overwrite the saved descriptor and lose the way back.
  if (originalNs_ >= 0) {
    error_ = "enterA called twice";
    return false;
  }
  // The thread's own namespace, not the process's, since setns moved only this thread.
  originalNs_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (originalNs_ < 0) {
    error_ = "open /proc/thread-self/ns/net: " + errnoText(errno);
    return false;
  }
  if (!enterNamespace(a_.ns, error_)) {
    close(originalNs_);
    originalNs_ = -1;
    return false;
  }
  enteredBy_ = std::this_thread::get_id();
  return true;
}

void TestNetnsPair::leave() {
  if (originalNs_ < 0)
    return;
  // setns from another thread would move that thread instead, leaving the entering thread in A.
  if (enteredBy_ != std::this_thread::get_id())
    ADD_FAILURE() << "TestNetnsPair::leave called on a thread that did not enter side A";
  else if (setns(originalNs_, CLONE_NEWNET) != 0)
    ADD_FAILURE() << "setns back to the original namespace: " << errnoText(errno);
  close(originalNs_);
  originalNs_ = -1;
}

std::jthread TestNetnsPair::runIn(const NetnsSide &side, std::function<void()> body) {
  // The namespace name is copied, so the thread does not depend on `side` outliving it.
  return std::jthread([ns = side.ns, body = std::move(body)] {
    std::string error;
    if (!ns.empty() && !enterNamespace(ns, error)) {
      ADD_FAILURE() << error;
      return;
    }
    body();
  });
}

CommandOutput TestNetnsPair::exec(const NetnsSide &side, const std::string &command) {
  return RunCommand(side.ns.empty() ? command : "ip netns exec " + side.ns + " " + command);
}

std::string TestNetnsPair::linkDetails(const NetnsSide &side) {
  const std::string in = side.ns.empty() ? "ip " : "ip -n " + side.ns + " ";
  return RunCommand(in + "-d link show " + side.dev).output;
}
