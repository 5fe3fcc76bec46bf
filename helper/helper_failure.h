#pragma once

#include "capture/helper_protocol.h"

#include <string>

// Tells the caller why its request failed (errno and the failing call, or a
// text) and returns the helper's exit status for it.
inline int ReplyFailed(int control, int err, const std::string &call,
                       const std::string &text = {}) {
  THelperMessage reply;
  reply.Kind = uint16_t(EHelperMessage::Failed);
  reply.Errno = err;
  SetHelperText(reply.Call, call);
  SetHelperText(reply.Text, text);
  SendHelperMessage(control, reply);
  return 1;
}
