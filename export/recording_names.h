#pragma once

#include <ctime>
#include <string>

// The window records each capture to a file of its own in a folder: named
// by the local time the capture started ("capture-2026-12-14-101502.pcapng"),
// with "-2", "-3", ... added when a name of that second is taken, so a
// capture never replaces another's file.
std::string NewRecordingName(const std::string &folder, std::time_t started);
