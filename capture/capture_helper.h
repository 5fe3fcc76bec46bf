#pragma once

#include "capture/helper_protocol.h"

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One run of the capture helper (vantor-capture): started, asked for one
// capture, ended. Every failure throws ECaptureError with a text the window
// shows as it stands: what is wrong and, for missing rights, the line that
// grants them.
class TCaptureHelper {
public:
  // Finds and starts the helper and checks that it speaks this build's
  // protocol.
  static std::unique_ptr<TCaptureHelper> Start();
  // Closes the socket and waits for the helper, ending it if it lingers.
  ~TCaptureHelper();
  TCaptureHelper(const TCaptureHelper &) = delete;
  TCaptureHelper &operator=(const TCaptureHelper &) = delete;

  const std::string &Path() const { return path_; }

  // The raw engine's capture on interface `ifIndex`, datagrams cut to
  // `snapLength`: the read end of a
  // stream of cooked records (see cooked_stream.h), which the helper writes
  // until RequestStop; the socket stays in the helper. Failures read as the
  // engine's own do.
  int OpenPacketStream(unsigned ifIndex, uint32_t snapLength, const std::string &captureFilter);

  struct TAdapterStream {
    int Fd = -1; // read end of the pcap record stream
    int LinkType = 0;
    std::array<uint8_t, 6> Mac{};
    std::string MacError; // why Mac is all zero, if it is
  };
  // libpcap on `adapter`; the helper streams its records until RequestStop.
  TAdapterStream OpenAdapter(const std::string &adapter, int32_t snapLen, bool promiscuous,
                             const std::string &captureFilter = {});
  // Asks the stream to end once what was captured before is in it. Any
  // thread.
  void RequestStop();
  // Once the stream has ended: why, as the engine words it; empty when the
  // stop was asked for. Waits up to `timeoutMs` for the helper's word.
  std::string EndReason(int timeoutMs);
  // Takes the helper's word on the kernel's drops, if any came; the thread
  // that reads the stream calls it, as it calls EndReason.
  void PollStats();
  // Packets the kernel dropped so far, as the helper last said.
  uint64_t KernelDrops() const { return drops_.load(std::memory_order_relaxed); }
  // Which process holds socket `inode` of user `uid`: asked of a helper that
  // holds CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH (an opt-in), which then answers until it is
  // destroyed, and only for processes of this process's own user. False when
  // none was found, or when the helper refused (`refused` set; it has then
  // ended) or failed.
  struct TSocketOwnerAnswer {
    int32_t Pid = 0;
    std::string Name;
    bool Refused = false;
  };
  bool SocketOwner(uint32_t inode, uint32_t uid, TSocketOwnerAnswer &answer);
  // Ends the helper at once; its stream ends with it.
  void Kill();

private:
  TCaptureHelper(std::string path, pid_t pid, int socket);
  // Puts `filter` in the request's text; throws when it does not fit.
  static void setCaptureFilter(THelperMessage &request, const std::string &filter);
  [[noreturn]] void throwFailure(const THelperReceived &received, const std::string &what) const;

  // Sends `request` and returns the Opened answer with its descriptor, or
  // throws why there is none.
  THelperReceived ask(const THelperMessage &request, const std::string &what);
  // Takes one message: Stats update the drops, Ended is kept for EndReason.
  bool takeMessage(int timeoutMs);

  std::string path_;
  pid_t pid_ = -1;
  int socket_ = -1;
  std::atomic<uint64_t> drops_{0};
  std::optional<std::string> ended_; // the Ended message's text, once it came
};
