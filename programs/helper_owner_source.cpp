/*
 * Wraps the capture helper as an owner source. Start launches it and asks about socket inode 0,
 * which no socket has, to learn whether the helper answers owner questions at all. Find then asks
 * it once per socket, and drops the helper after a refusal, so later calls return false without
 * asking.
 */
#include "programs/helper_owner_source.h"

#include "capture/capture_error.h"
#include "capture/capture_helper.h"

std::unique_ptr<THelperOwnerSource> THelperOwnerSource::Start() {
  try {
    auto helper = TCaptureHelper::Start();
    // A question no socket answers tells whether the helper serves at all.
    TCaptureHelper::TSocketOwnerAnswer answer;
    helper->SocketOwner(0, 0, answer);
    if (answer.Refused)
      return nullptr;
    return std::unique_ptr<THelperOwnerSource>(new THelperOwnerSource(std::move(helper)));
  } catch (const ECaptureError &) {
    return nullptr;
  }
}

THelperOwnerSource::THelperOwnerSource(std::unique_ptr<TCaptureHelper> helper)
    : helper_(std::move(helper)) {}

THelperOwnerSource::~THelperOwnerSource() = default;

bool THelperOwnerSource::Find(uint32_t inode, TSocketOwner &owner) {
  if (!helper_)
    return false;
  TCaptureHelper::TSocketOwnerAnswer answer;
  // The question carries owner.Uid, the socket's user that the caller already set.
  const bool found = helper_->SocketOwner(inode, owner.Uid, answer);
  if (answer.Refused)
    helper_.reset(); // it ended: no more questions
  if (!found)
    return false;
  owner.Pid = answer.Pid;
  owner.Name = answer.Name;
  return true;
}
