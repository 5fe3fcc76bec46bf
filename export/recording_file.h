#pragma once

#include <sys/types.h>

#include <string>

// The files a recording makes and removes, so that nothing another user put
// in their way (a link, a FIFO, a file of theirs) is written through, waited
// on or removed.

// A file as it was written: its name and which file that was.
struct TWrittenFile {
  std::string Name;
  dev_t Device = 0;
  ino_t Inode = 0;
};

// Creates `part` for writing, new: never through a link, never into a FIFO
// or a device, never over what is there. A regular file of the user's own at
// that name (left by a recording cut short) is removed first; anything else
// is refused. New files get 0666 less the umask. -1 with `error` set.
int CreatePartFile(const std::string &part, std::string &error);

// Renames `part` to `name`; with `replace` false, never over an existing
// `name` (fails with EEXIST).
bool MoveIntoPlace(const std::string &part, const std::string &name, bool replace);

// Removes `file` when its name still is the very regular file written and
// belongs to the user; never what a link names, never a file put there since.
bool RemoveWrittenFile(const TWrittenFile &file);
