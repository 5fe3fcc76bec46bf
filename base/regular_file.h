#pragma once

#include <cstddef>
#include <string>

// Reading the files the program keeps (settings, language, placement,
// recently-used lists, filters, port names) so that nothing a user or
// another program put in their place can hang or flood it: the file is
// opened without blocking (a FIFO never waits for a writer) and checked on
// the open descriptor to be a regular file of at most `maxBytes` bytes.
// Anything else reads as missing.

enum class EFileRead {
  Read,    // Content holds the whole file
  Missing, // no such file, or not a regular file, or larger than allowed
  Failed,  // it exists but could not be read: Errno says why
};

struct TFileContent {
  EFileRead Result = EFileRead::Missing;
  std::string Content;
  int Errno = 0;
};

// Settings files are small; this bounds what a mistaken one can cost.
inline constexpr size_t kMostSettingsFileBytes = 16u << 20;

TFileContent ReadRegularFile(const std::string &path, size_t maxBytes = kMostSettingsFileBytes);

// As ReadRegularFile, for a file found outside the settings folder (in the
// current folder, say): it reads as missing unless it belongs to this user
// or root and nobody else may write it, so a file another user planted
// there is never taken for the user's own.
TFileContent ReadOwnRegularFile(const std::string &path, size_t maxBytes = kMostSettingsFileBytes);
