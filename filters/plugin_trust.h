#pragma once

#include <string>

// Opens the plug-in `name` in `folder` for loading as code, or refuses it.
// A plug-in runs with everything the program may do, so only a file that no
// one but root or this user could have written or swapped in is loaded: the
// folder path is resolved once, then walked again component by component
// without following links, every folder on the way owned by root or this
// user and writable by no one else (a sticky folder such as /tmp may be
// shared: its entries cannot be replaced by others); the file itself is
// opened without following a link and without blocking, and must be a
// regular file owned by root or this user that no one else may write. The
// checks are made on the open descriptors, so what was checked is what is
// loaded (dlopen of /proc/self/fd/N). Returns the descriptor, or -1 with
// `why` set.
int OpenTrustedPlugin(const std::string &folder, const std::string &name, std::string &why);

// The path dlopen loads an open descriptor by.
std::string DescriptorPath(int fd);
