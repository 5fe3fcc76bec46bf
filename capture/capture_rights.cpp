/*
 * Decides whether this process may capture by itself, finds the helper to ask otherwise, and words
 * the command that grants the helper its capabilities. FindCaptureHelper builds an ordered list of
 * candidate paths and returns the first executable regular file among them.
 */
#include "capture/capture_rights.h"

#include "capture/process_capabilities.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef VANTOR_LIBEXECDIR
#define VANTOR_LIBEXECDIR "/usr/local/libexec"
#endif
#ifndef VANTOR_LIBEXEC_NAME
#define VANTOR_LIBEXEC_NAME "libexec"
#endif

namespace {

namespace fs = std::filesystem;

constexpr const char *kLibexecName = VANTOR_LIBEXEC_NAME;

bool isExecutableFile(const std::string &path) {
  struct stat info {};
  // stat follows symbolic links, so a link to an executable counts; any one execute bit is enough.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

std::string ownFolder() {
  std::error_code error;
  // Empty when the link cannot be read; only the configured folder is searched then.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

} // namespace

bool ProcessHasCaptureRights() {
  return CapabilityInEffect(CAP_NET_RAW);
}

std::string FindCaptureHelper(std::vector<std::string> &searched) {
  searched.clear();
  // secure_getenv also gives null in a process whose capabilities or ids were raised at exec.
  if (!HoldsAnyCapability()) {
    const char *named = secure_getenv("VANTOR_CAPTURE_HELPER");
    if (named && *named) {
      searched.emplace_back(named);
      // A named helper that is not executable gives an empty path; the usual places are not
      // searched.
      return isExecutableFile(named) ? std::string(named) : std::string();
    }
  }
  // Beside the program (a build folder), then the libexec folder of the
  // install the program belongs to, wherever it was installed, then the one
  // the build was configured for.
  const std::string folder = ownFolder();
  if (!folder.empty()) {
    searched.push_back(folder + "/" + kCaptureHelperName);
    searched.push_back(
        fs::path(folder).parent_path().append(kLibexecName).append(kCaptureHelperName).string());
  }
  const std::string configured = std::string(VANTOR_LIBEXECDIR) + "/" + kCaptureHelperName;
  // Left out when it equals a path already listed, so it is not looked at or reported twice.
  if (std::find(searched.begin(), searched.end(), configured) == searched.end())
    searched.push_back(configured);
  for (const std::string &candidate : searched)
    if (isExecutableFile(candidate))
      return candidate;
  return {};
}

std::string GrantRightsCommand(const std::string &helperPath) {
  return "sudo setcap cap_net_raw,cap_net_admin=eip " + helperPath;
}
