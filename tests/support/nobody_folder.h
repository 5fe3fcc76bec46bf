#pragma once

#include "tests/support/netns.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Makes `folder` one the user nobody may run programs from (readable and
// searchable by all, on a mount where file capabilities count) and makes
// `settings` in it, owned by nobody. Empty when done; else why a test
// cannot run here (to skip with).
inline std::string PrepareFolderForNobody(const std::string &folder, const std::string &settings) {
  namespace fs = std::filesystem;
  if (geteuid() != 0)
    return "needs root: it makes the user's runs and the helper's rights";
  if (RunCommand("command -v setpriv && command -v setcap").status != 0)
    return "setpriv (util-linux) or setcap (libcap2-bin) is missing";
  const passwd *nobody = getpwnam("nobody");
  if (!nobody)
    return "there is no user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  struct statvfs mount {};
  if (statvfs(folder.c_str(), &mount) != 0)
    return "cannot read the mount of " + folder;
  if (mount.f_flag & ST_NOSUID)
    return "/tmp is mounted nosuid: file capabilities do not count there";
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(settings);
  if (chown(settings.c_str(), uid, gid) != 0)
    return "cannot give " + settings + " to nobody";
  return {};
}

// A copy of the program `from` in `folder` under `name`.
inline void CopyProgram(const std::string &from, const std::string &folder,
                        const std::string &name) {
  std::filesystem::copy_file(from, folder + "/" + name,
                             std::filesystem::copy_options::overwrite_existing);
}
