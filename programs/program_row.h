#pragma once

#include <cstdint>
#include <string>

// One program of the Programs list: a process, or a user whose processes
// could not be looked into (Pid 0).
struct TProgramRow {
  int32_t Pid = 0;
  uint32_t Uid = 0;
  std::string Name; // "firefox"; "user alice" for a user's row
  std::string User;
  std::string CommandLine;
  int64_t BytesSent = 0;
  int64_t BytesRecv = 0;
  int64_t PacketsSent = 0;
  int64_t PacketsRecv = 0;
  int32_t Conversations = 0;
};
