#pragma once

#include <cstdint>
#include <string>

// The names of a recording's rotated files: NAME-N.EXT for a recording named
// NAME.EXT (NAME-N without an ending). Whatever NAME and EXT hold
// ("trace.2024-12-14", "x.pcap-1", "a-1-1.pcapng"), only names of exactly
// this form count as this recording's, so a later recording numbers on after
// an earlier one's files and never starts again over them.
class TRotationNames {
public:
  // `path` as the user gave it; `folder`: its folder with links followed
  // (empty: the working folder).
  TRotationNames(const std::string &path, const std::string &folder);

  std::string Name(int64_t number) const;
  // One more than the highest number an earlier recording left (its ".part"
  // files included, for one that was cut short); 1 when there is none.
  int64_t FirstFree() const;

private:
  std::string folder_; // "" or ending in "/"
  std::string stem_;   // NAME
  std::string ending_; // ".EXT" or ""
};
