#pragma once

#include <string>

// Where a save or a recording may write, so that no other user can steer a
// write of ours (root's, above all) onto a file of their choosing.
//
// A symbolic link, at any step of the name and of a chain of links, is
// followed only when it belongs to the writing user or to root: the rule
// Linux applies to links in sticky folders, applied everywhere. On success
// `resolved` is the name the links lead to, or `path` itself when its last
// link names nothing (writing then replaces the link, never creates the file
// it names). False with `error` naming the link that was refused.
bool ResolveForWriting(const std::string &path, std::string &resolved, std::string &error);

// Opens an existing FIFO, device or socket at `path` (as ResolveForWriting
// gave it) to write where it is, without ever waiting: a FIFO nobody reads
// from is an error at once, and one that belongs to another user (not root)
// is refused, unless it is this process's own standard input, output or
// error. The descriptor blocks from then on, so a reader that is there gets
// everything. -1 with `error` set on failure.
int OpenInPlace(const std::string &path, std::string &error);
