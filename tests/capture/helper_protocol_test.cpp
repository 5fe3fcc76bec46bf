// The capture helper's protocol: messages and descriptors across a socket
// pair, what a receiver makes of packets that are not this version's
// messages, and the helper program's own refusals.
#include "capture/helper_protocol.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Owns both ends of a Unix sequenced-packet pair, so each send arrives as one packet with its
// length kept; the destructor closes only the ends still open.
struct SocketPair {
  int ends[2] = {-1, -1};
  // SOCK_CLOEXEC keeps both ends out of a spawned helper; only a descriptor that a spawn action
  // places with dup2 reaches it.
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0); }
  ~SocketPair() {
    for (const int fd : ends)
      if (fd >= 0)
        close(fd);
  }
  // Setting the end to -1 keeps the destructor from closing the same number twice, and closing an
  // end early lets the other end see the peer gone.
  void closeEnd(int i) {
    close(ends[i]);
    ends[i] = -1;
  }
};

TEST(HelperProtocol, AMessageAndItsDescriptorArriveWhole) {
  SocketPair pair;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  THelperMessage sent;
  sent.Kind = uint16_t(EHelperMessage::Opened);
  sent.LinkType = 1;
  sent.Mac = {2, 0, 0, 0, 0, 9};
  SetHelperText(sent.Text, "no hardware address");
  // The sender's copy of the pipe's write end is closed right after sending, so a write through
  // the received descriptor can only work if a real copy of it crossed the socket.
  ASSERT_TRUE(SendHelperMessage(pair.ends[0], sent, pipeFds[1]));
  close(pipeFds[1]);

  const THelperReceived got = ReceiveHelperMessage(pair.ends[1], 1000);
  ASSERT_EQ(got.Result, EHelperReceive::Message);
  EXPECT_EQ(HelperMessageKind(got.Message), EHelperMessage::Opened);
  EXPECT_EQ(got.Message.LinkType, 1);
  EXPECT_EQ(got.Message.Mac, sent.Mac);
  EXPECT_EQ(HelperText(got.Message.Text), "no hardware address");
  ASSERT_GE(got.Fd, 0);
  // The descriptor that came is the pipe's write end: what it writes arrives.
  ASSERT_EQ(write(got.Fd, "x", 1), 1);
  char c = 0;
  ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(got.Fd);
  close(pipeFds[0]);
}

// SetHelperText keeps one byte of the field for a terminator: 100 characters into Call come back
// as sizeof Call minus one. HelperText never reads past the field, even when no terminator is
// there.
TEST(HelperProtocol, TextsAreCutToTheirFieldAndReadBackWithinIt) {
  THelperMessage message;
  SetHelperText(message.Call, std::string(100, 'c'));
  EXPECT_EQ(HelperText(message.Call), std::string(sizeof message.Call - 1, 'c'));
  // A field the peer filled to the last byte, without a terminator.
  std::memset(message.Name, 'n', sizeof message.Name);
  EXPECT_EQ(HelperText(message.Name), std::string(sizeof message.Name, 'n'));
}

TEST(HelperProtocol, PacketsThatAreNotThisVersionsMessagesAreNamedForWhatTheyAre) {
  THelperMessage valid;
  valid.Kind = uint16_t(EHelperMessage::Hello);
  std::vector<unsigned char> whole(sizeof valid);
  std::memcpy(whole.data(), &valid, sizeof valid);
  auto withVersion = [&](uint16_t version) {
    std::vector<unsigned char> bytes = whole;
    // The version sits straight after the 32-bit magic, at byte offset 4 of the packet.
    std::memcpy(bytes.data() + sizeof(uint32_t), &version, sizeof version);
    return bytes;
  };
  auto withMagic = [&](uint32_t magic) {
    std::vector<unsigned char> bytes = whole;
    std::memcpy(bytes.data(), &magic, sizeof magic);
    return bytes;
  };
  // One byte past this version's size is already garbled, so a packet of the current version must
  // match its size exactly.
  std::vector<unsigned char> longer = whole;
  longer.push_back(0);
  struct Case {
    const char *name;
    std::vector<unsigned char> bytes;
    EHelperReceive expected;
    uint16_t peerVersion;
  } cases[] = {
      {"whole message", whole, EHelperReceive::Message, kHelperProtocolVersion},
      {"shorter than magic and version", {0x50, 0x54, 0x43}, EHelperReceive::Garbled, 0},
      {"cut short", std::vector<unsigned char>(whole.begin(), whole.begin() + 40),
       EHelperReceive::Garbled, 0},
      {"one byte too long", longer, EHelperReceive::Garbled, 0},
      {"wrong magic", withMagic(0x12345678), EHelperReceive::Garbled, 0},
      {"a later version", withVersion(kHelperProtocolVersion + 1), EHelperReceive::OtherVersion,
       uint16_t(kHelperProtocolVersion + 1)},
      {"an older version, shorter",
       [&] {
         // A packet whose magic is right but whose version is another is named OtherVersion even
         // when it is shorter than this version's message; only the current version's packets are
         // held to its length.
         auto bytes = withVersion(0);
         bytes.resize(64);
         return bytes;
       }(),
       EHelperReceive::OtherVersion, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    // On a sequenced-packet socket this one send is received as a single packet of exactly these
    // bytes.
    ASSERT_EQ(send(pair.ends[0], c.bytes.data(), c.bytes.size(), 0), ssize_t(c.bytes.size()));
    const THelperReceived got = ReceiveHelperMessage(pair.ends[1], 1000);
    EXPECT_EQ(got.Result, c.expected);
    EXPECT_EQ(got.PeerVersion, c.peerVersion);
    // None of these packets carries a descriptor, so the receiver reports -1 for every case.
    EXPECT_EQ(got.Fd, -1);
  }
}

TEST(HelperProtocol, ASilentPeerTimesOutAndAClosedOneIsClosed) {
  SocketPair pair;
  // With nothing sent, a short wait ends in TimedOut; once the sending end is closed, the next
  // receive sees end of stream and reports Closed.
  EXPECT_EQ(ReceiveHelperMessage(pair.ends[1], 20).Result, EHelperReceive::TimedOut);
  pair.closeEnd(0);
  EXPECT_EQ(ReceiveHelperMessage(pair.ends[1], 1000).Result, EHelperReceive::Closed);
}

// The helper program itself, started as the engines start it, without
// rights: what it answers before any right matters.
class HelperProgram : public ::testing::Test {
protected:
  // Spawns the helper with an empty environment and stderr on /dev/null; with a socket, the child
  // gets pair_.ends[1] at kHelperSocketFd, and without one that number is closed in the child. The
  // parent then closes its own copy, so once the helper exits, ends[0] sees the pair closed.
  void start(bool withSocket) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (withSocket)
      posix_spawn_file_actions_adddup2(&actions, pair_.ends[1], kHelperSocketFd);
    else
      posix_spawn_file_actions_addclose(&actions, kHelperSocketFd);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>("vantor-capture"), nullptr};
    char *envp[] = {nullptr};
    ASSERT_EQ(posix_spawn(&pid_, VANTOR_HELPER_PATH, &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    pair_.closeEnd(1);
  }
  // Resets pid_ so the destructor does not kill an already reaped child; a helper ended by a
  // signal yields -1 rather than an exit code.
  int exitStatus() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Kills and reaps a helper still running, for instance after an assertion returned before
  // exitStatus was called.
  ~HelperProgram() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  SocketPair pair_;
  pid_t pid_ = -1;
};

TEST_F(HelperProgram, RunByHandItRefusesAndSaysWhatItIsFor) {
  start(false);
  // Without a socket at kHelperSocketFd the helper exits with status 2.
  EXPECT_EQ(exitStatus(), 2);
}

TEST_F(HelperProgram, ItGreetsWithItsVersionAndRefusesACallerOfAnother) {
  start(true);
  // The helper speaks first, with Hello, before it has read any request.
  const THelperReceived hello = ReceiveHelperMessage(pair_.ends[0], 5000);
  ASSERT_EQ(hello.Result, EHelperReceive::Message);
  EXPECT_EQ(HelperMessageKind(hello.Message), EHelperMessage::Hello);

  THelperMessage request;
  // The request claims the next protocol version; the helper answers Failed with a text naming
  // both its own version and the caller's, then exits with status 3.
  request.Version = kHelperProtocolVersion + 1;
  request.Kind = uint16_t(EHelperMessage::PacketSocket);
  ASSERT_TRUE(SendHelperMessage(pair_.ends[0], request));
  const THelperReceived answer = ReceiveHelperMessage(pair_.ends[0], 5000);
  ASSERT_EQ(answer.Result, EHelperReceive::Message);
  EXPECT_EQ(HelperMessageKind(answer.Message), EHelperMessage::Failed);
  const std::string text = HelperText(answer.Message.Text);
  EXPECT_NE(text.find("version " + std::to_string(kHelperProtocolVersion)), std::string::npos)
      << text;
  EXPECT_NE(text.find("version " + std::to_string(kHelperProtocolVersion + 1)), std::string::npos)
      << text;
  EXPECT_EQ(exitStatus(), 3);
}

} // namespace
