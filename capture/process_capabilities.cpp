/*
 * Reads and replaces this process's capability sets through capget and capset, with a version-3
 * header whose pid 0 names the calling process. Capability n sits in word n/32 at bit n%32. Each
 * query reads the sets afresh, and each setter writes a zero-filled set whole.
 */
#include "capture/process_capabilities.h"

#include <cstdint>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Capabilities {
  __user_cap_data_struct words[_LINUX_CAPABILITY_U32S_3] = {};
};

bool read(Capabilities &caps) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capget, &header, caps.words) == 0;
}

bool write(const Capabilities &caps) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capset, &header, caps.words) == 0;
}

bool inSet(int capability, uint32_t __user_cap_data_struct::*set) {
  Capabilities caps;
  if (capability < 0 || capability >= 32 * _LINUX_CAPABILITY_U32S_3 || !read(caps))
    return false;
  // For capability 13 this tests word 0 with the mask 1u << 13, in whichever set the member
  // pointer picks.
  return (caps.words[capability / 32].*set & (1u << (capability % 32))) != 0;
}

} // namespace

bool HoldsCapability(int capability) {
  return inSet(capability, &__user_cap_data_struct::permitted);
}

bool CapabilityInEffect(int capability) {
  return inSet(capability, &__user_cap_data_struct::effective);
}

bool HoldsAnyCapability() {
  Capabilities caps;
  if (!read(caps))
    return true; // unknown: assume the worst
  for (const auto &word : caps.words)
    if (word.permitted != 0 || word.effective != 0)
      return true;
  return false;
}

bool KeepOnlyCapabilities(std::initializer_list<int> capabilities) {
  Capabilities caps;
  for (const int capability : capabilities) {
    const unsigned bit = 1u << (capability % 32);
    caps.words[capability / 32].effective |= bit;
    caps.words[capability / 32].permitted |= bit;
  }
  return write(caps);
}

bool DropAllPrivileges() {
  // Both steps are tried even when the first fails, and only their results are combined.
  const bool dropped = write(Capabilities{});
  const bool locked = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  return dropped && locked;
}
