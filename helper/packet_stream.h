#pragma once

#include "capture/helper_protocol.h"

// The raw engine's capture, kept in the helper: opens the packet socket on
// the interface the request names with CAP_NET_RAW alone, gives up every
// capability, attaches the capture filter and the receive ring, and answers
// Opened with the read end of a pipe carrying the datagrams as Linux cooked
// records. The socket itself never leaves this process, so the caller can
// capture but not send. Streams until the caller says Stop (then hands on
// what the ring still holds), goes away, or the socket fails; ends with an
// Ended message. Returns the exit status.
int StreamPacketSocket(int control, const THelperMessage &request);
