#pragma once

#include "tests/support/temp_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A file of root's, "precious", in a folder of root's that nobody may enter:
// what nobody's links point at. Untouched() says it still is all there is.
class TRootsFile {
public:
  explicit TRootsFile(const std::string &tag) : folder_(tag + "-private") {
    std::ofstream(path_) << "precious";
  }
  const std::string &path() const { return path_; }
  const std::string &folder() const { return folder_.path(); }
  bool Untouched() const {
    std::ifstream in(path_);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    return text == "precious" &&
           std::distance(std::filesystem::directory_iterator(folder_.path()), {}) == 1;
  }

private:
  TempFolder folder_;
  std::string path_ = folder_.path() + "/precious";
};
