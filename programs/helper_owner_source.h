#pragma once

#include "programs/program_attributor.h"

#include <memory>

class TCaptureHelper;

// The processes of other users, as the capture helper sees them when the
// administrator granted it CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH (an
// opt-in; see docs/user-guide.md).
class THelperOwnerSource : public TOwnerSource {
public:
  // Null when there is no helper, or it holds no such right.
  static std::unique_ptr<THelperOwnerSource> Start();
  ~THelperOwnerSource() override;
  bool Find(uint32_t inode, TSocketOwner &owner) override;

private:
  explicit THelperOwnerSource(std::unique_ptr<TCaptureHelper> helper);
  std::unique_ptr<TCaptureHelper> helper_;
};
