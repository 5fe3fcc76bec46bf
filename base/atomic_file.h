#pragma once

#include <functional>
#include <string>
#include <string_view>

// Replaces the file at `path` with `content` so that a crash or a full disk
// never leaves it truncated: an unnamed temporary file in the same folder
// (O_TMPFILE; a named one where the file system lacks it) is written,
// flushed to disk, and put in place of the old one by rename. On failure the
// old file is untouched, nothing is left behind, and the reason is returned
// in `error`.
//
// What is not ours is never replaced: a target that exists but is not a
// regular file (a device, a FIFO, a socket, or a link to one) is written in
// place, as a shell redirection would (see OpenInPlace); a link to a regular
// file replaces the file it names and keeps the link (links of other users
// are refused: see ResolveForWriting); a file its owner made read-only is
// refused, like an editor refuses it; an empty name is refused. A new file's
// permissions are 0666 less the umask; a replaced one keeps the old file's.
bool WriteFileAtomically(const std::string &path, std::string_view content, std::string &error);

// Hands one piece of the content to the file; false once a write has failed,
// after which later pieces are ignored.
using TFileWriter = std::function<bool(std::string_view piece)>;

// The same replacement for content too large to build in memory first:
// `produce` passes the content to `write` piece by piece, in order, and
// should stop early once `write` returns false. If `produce` throws, the
// temporary file is removed and the exception goes on.
bool WriteFileAtomically(const std::string &path,
                         const std::function<void(const TFileWriter &write)> &produce,
                         std::string &error);

// Temporaries of our own naming ("." + name + ".vantor-tmp-XXXXXX") that a
// process killed during a save left in `folder` (only where O_TMPFILE was
// unavailable); those older than a minute are removed. Returns how many.
int RemoveStaleTemporaries(const std::string &folder);
