#include "export/rotation_names.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace {

constexpr std::string_view kPartEnding = ".part";
// More digits than any recording reaches; more would not fit the number.
constexpr size_t kMostDigits = 12;

} // namespace

TRotationNames::TRotationNames(const std::string &path, const std::string &folder) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The ending starts at the last dot of the name itself, not at a leading one.
  const size_t dot = name.rfind('.');
  const bool hasEnding = dot != std::string::npos && dot > 0;
  stem_ = hasEnding ? name.substr(0, dot) : name;
  ending_ = hasEnding ? name.substr(dot) : std::string();
  folder_ = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string TRotationNames::Name(int64_t number) const {
  return folder_ + stem_ + "-" + std::to_string(number) + ending_;
}

int64_t TRotationNames::FirstFree() const {
  std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(folder_.empty() ? "." : folder_.c_str()),
                                           closedir);
  int64_t highest = 0;
  const std::string prefix = stem_ + "-";
  while (dir) {
    const dirent *entry = readdir(dir.get());
    if (!entry)
      break;
    const std::string_view whole = entry->d_name;
    // The name itself, and the name a ".part" of an unfinished file stands for.
    for (const std::string_view name :
         {whole, whole.ends_with(kPartEnding) ? whole.substr(0, whole.size() - kPartEnding.size())
                                              : std::string_view()}) {
      if (name.size() <= prefix.size() + ending_.size() || !name.starts_with(prefix) ||
          !name.ends_with(ending_))
        continue;
      const std::string_view digits =
          name.substr(prefix.size(), name.size() - prefix.size() - ending_.size());
      if (digits.size() <= kMostDigits &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        highest = std::max<int64_t>(highest, std::stoll(std::string(digits)));
    }
  }
  return highest + 1;
}
