#pragma once

#include <string>
#include <vector>

// Whether this process opens captures itself (it holds CAP_NET_RAW in
// effect: run as root) or asks the capture helper, and where that is.

inline constexpr const char *kCaptureHelperName = "vantor-capture";

bool ProcessHasCaptureRights();

// The capture helper: VANTOR_CAPTURE_HELPER when this process holds no
// capability at all (a program with rights never runs what its user names),
// else "vantor-capture" beside this program's executable, else in the
// install's libexec folder. Empty when none exists; `searched` then lists
// the places looked at.
std::string FindCaptureHelper(std::vector<std::string> &searched);

// The shell line that grants the helper its rights.
std::string GrantRightsCommand(const std::string &helperPath);
