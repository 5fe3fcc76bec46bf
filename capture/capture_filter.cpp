/*
 * Wraps a filter program compiled by libpcap. Compile fills it through the pcap binding, Keeps
 * runs it on one record, and Instructions hands its words to the kernel unchanged.
 * AttachCaptureFilter puts an IPv4/IPv6 protocol test in front of those words and attaches the
 * whole program to a socket.
 */
#include "capture/capture_filter.h"

#include "capture/pcap_binding.h"

#include <linux/if_ether.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

// Instructions reads libpcap's words as the kernel's, which holds only while both have the same
// size.
static_assert(sizeof(bpf_insn) == sizeof(sock_filter), "libpcap's and the kernel's BPF words");

std::unique_ptr<TCaptureFilter> TCaptureFilter::Compile(int linkType, int32_t snapLen,
                                                        const std::string &expression,
                                                        std::string &error) {
  // Only the link type is set on this handle, for an expression compiled without an open file or
  // stream.
  TPcapHandle records;
  records.LinkType = linkType;
  return Compile(records, snapLen, expression, error);
}

std::unique_ptr<TCaptureFilter> TCaptureFilter::Compile(const TPcapHandle &records, int32_t snapLen,
                                                        const std::string &expression,
                                                        std::string &error) {
  std::unique_ptr<TCaptureFilter> filter(new TCaptureFilter);
  if (!PcapCompileFilter(records, snapLen, expression, filter->program_, error))
    return nullptr;
  return filter;
}

TCaptureFilter::~TCaptureFilter() {
  PcapFreeFilter(program_);
}

bool TCaptureFilter::Keeps(const pcap_pkthdr &header, const uint8_t *frame) const {
  return PcapFilterMatches(program_, header, frame);
}

std::span<const sock_filter> TCaptureFilter::Instructions() const {
  return {reinterpret_cast<const sock_filter *>(program_.bf_insns), program_.bf_len};
}

bool AttachCaptureFilter(int fd, const TCaptureFilter &filter, int &err) {
  // The protocol test jumps past the refusal into the expression's program,
  // whose jumps are relative and so work where they land.
  std::vector<sock_filter> code{
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_PROTOCOL)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IPV6, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  const std::span<const sock_filter> expression = filter.Instructions();
  code.insert(code.end(), expression.begin(), expression.end());
  sock_fprog program{};
  // The count covers the four-word protocol test as well. Example: a 6-word expression gives len
  // 10.
  program.len = static_cast<unsigned short>(code.size());
  program.filter = code.data();
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0)
    return true;
  // errno is kept for the caller, who words the failure; the socket is left without this filter.
  err = errno;
  return false;
}
