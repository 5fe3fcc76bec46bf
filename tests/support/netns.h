#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// Exit status and combined standard output and error of one command.
struct CommandOutput {
  int status = -1; // the exit code; -1 when the command could not be run or was killed
  std::string output;
};

// Runs `command` through /bin/sh and waits for it. After DropToUserForTests
// it runs as root in the process kept for that.
CommandOutput RunCommand(const std::string &command);

// For tests that must run without any right (as a capture user does): keeps
// a root process that runs RunCommand's commands, copies the capture helper
// `helperSource` into a fresh folder with capture rights and names it in
// VANTOR_CAPTURE_HELPER, then makes this process `user` for good, holding no
// capability. Call it first in main(), before any thread exists. False with
// `error` set when any step fails.
bool DropToUserForTests(const std::string &user, const std::string &helperSource,
                        std::string &error);
// True after DropToUserForTests: network namespaces cannot be entered.
bool RunningAsDroppedUser();

// One end of a TestNetnsPair.
struct NetnsSide {
  std::string ns;        // name under /var/run/netns; empty for a host end
  std::string dev;       // the veth end inside it
  std::string addrText;  // its IPv4 address, dotted; empty without IPv4
  uint32_t addr = 0;     // the same, network byte order
  std::string addr6Text; // its IPv6 address, when the pair has IPv6
  std::array<uint8_t, 16> addr6{};
  std::array<uint8_t, 6> mac{};
};

// Two network namespaces joined by a veth pair: side A holds 10.231.N.1/24,
// side B 10.231.N.2/24, both ends and both loopbacks up, IPv6 off so that no
// stray neighbour discovery reaches a capture. Names carry the process id, so
// parallel runs never meet. Everything is removed by the destructor, also
// when a test fails half-way. Needs root (or CAP_SYS_ADMIN and CAP_NET_ADMIN)
// and iproute2's `ip`; when either is missing ready() is false and error()
// says why, so the caller can skip. In the HostEnd layout (always, after
// DropToUserForTests) side A is an interface of this process's own
// namespace with a unique name, and only side B is a namespace of its own.
//
// With IPv6 (Addresses::Both or Ipv6Only) IPv6 stays on and the ends also hold
// fd00:231:N::1/64 and fd00:231:N::2/64, usable at once (no duplicate address
// detection); router solicitations and neighbour discovery then do show up.
class TestNetnsPair {
public:
  enum class Layout { TwoNamespaces, HostEnd };
  enum class Addresses { Ipv4, Both, Ipv6Only };
  explicit TestNetnsPair(Layout layout = RunningAsDroppedUser() ? Layout::HostEnd
                                                                : Layout::TwoNamespaces,
                         Addresses addresses = Addresses::Ipv4);
  ~TestNetnsPair();
  TestNetnsPair(const TestNetnsPair &) = delete;
  TestNetnsPair &operator=(const TestNetnsPair &) = delete;

  bool ready() const { return ready_; }
  const std::string &error() const { return error_; }
  const NetnsSide &a() const { return a_; }
  const NetnsSide &b() const { return b_; }
  static constexpr const char *kMask = "255.255.255.0";

  // Moves the calling thread into side A (nothing to do for a host end):
  // sockets it opens and threads it
  // starts from then on live there. Only that thread is affected; /sys/class/net
  // still shows the namespace /sys was mounted in. False with error() set when
  // setns fails.
  bool enterA();
  // Puts the thread that called enterA back into its earlier namespace. The
  // destructor does this too, so it must run on that same thread.
  void leave();

  // A new thread that enters `side` first and then runs `body`; it is joined
  // when the returned object is destroyed. A failed setns is reported as a
  // test failure and `body` does not run.
  static std::jthread runIn(const NetnsSide &side, std::function<void()> body);

  // `command` (a program and its arguments, no shell syntax) run inside
  // `side` with `ip netns exec` (as it is for a host end).
  static CommandOutput exec(const NetnsSide &side, const std::string &command);
  // The output of `ip -n NS -d link show DEV`: promiscuity and the like.
  static std::string linkDetails(const NetnsSide &side);

private:
  bool create();
  void destroy();
  bool step(const std::string &command, bool required = true);

  bool ready_ = false;
  std::string error_;
  NetnsSide a_;
  NetnsSide b_;
  bool hostEnd_ = false;
  Addresses addresses_ = Addresses::Ipv4;
  bool hostLinkMade_ = false;
  bool nsACreated_ = false;
  bool nsBCreated_ = false;
  int originalNs_ = -1; // the entering thread's namespace while inside A
  std::thread::id enteredBy_;
};
