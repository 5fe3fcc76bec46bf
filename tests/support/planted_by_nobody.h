#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// What another user can put in a folder anyone may write into, for tests of
// what a run of root's must not be steered by: the folder is made sticky and
// world-writable like /tmp, and the user nobody makes links and FIFOs in it.

// Empty when this test can act as nobody; else why not (to skip with).
inline std::string CannotActAsNobody() {
  if (geteuid() != 0)
    return "needs root: it acts as the user nobody";
  if (!getpwnam("nobody"))
    return "there is no user nobody";
  if (std::system("command -v setpriv >/dev/null") != 0)
    return "setpriv (util-linux) is missing";
  return {};
}

// Makes `folder` one anyone may write into, as /tmp is.
inline bool ShareLikeTmp(const std::string &folder) {
  return chmod(folder.c_str(), 01777) == 0;
}

// Runs `command` (shell syntax, no single quotes) as nobody; true when it
// succeeded.
inline bool AsNobody(const std::string &command) {
  const passwd *nobody = getpwnam("nobody");
  if (!nobody || command.find('\'') != std::string::npos)
    return false;
  return std::system(("setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid=" +
                      std::to_string(nobody->pw_gid) + " --clear-groups sh -c '" + command + "'")
                         .c_str()) == 0;
}
