#pragma once

#include "capture/helper_protocol.h"

// Opens the adapter the request names through libpcap, drops every
// capability, answers Opened with the read end of a pipe and streams the
// records into it until the caller says Stop (then reads on for one buffer
// time-out, so nothing captured before the stop is lost), closes the socket,
// or the adapter fails. Ends with an Ended message. Returns the exit status.
int StreamAdapter(int control, const THelperMessage &request);
