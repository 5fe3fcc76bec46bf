/*
 * Decides where a window goes and keeps its placement in an INI file. The window can be snapped to
 * work-area edges, held inside the virtual screen, restored from saved edges, or brought back onto
 * a screen when it lies off them. Edge sums are done in 64 bits and saturated back to int.
 * TProfileIni parses text into sections of lines, each either an entry or raw text, so SaveText
 * rewrites untouched lines as they were. LoadPlacement and StorePlacement load the whole file,
 * read or write the placement keys through ReadPlacement or WritePlacement, and StorePlacement
 * saves the file back.
 */
#include "settings/form_placement.h"

#include "base/regular_file.h"

#include "base/atomic_file.h"
#include "base/number_parse.h"
#include "base/text_trim.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <unistd.h>
#include <utility>

namespace {

// Edges read from a file can be anything a 32-bit integer holds; the sums
// below are done in 64 bits and brought back, so a silly file gives a silly
// but defined rectangle.
int saturate(int64_t value) {
  // For example, 3000000000 becomes INT_MAX.
  return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

bool equalNoCase(std::string_view a, std::string_view b) {
  // Only ASCII letters are folded; every other byte must be equal.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

TPoint MagnetPosition(TPoint proposed, int width, int height, TRect workArea, int magnetDistance) {
  int64_t x = proposed.X;
  int64_t y = proposed.Y;
  const int64_t distance = magnetDistance;
  // Snaps when x is within `distance` of the left edge or left of it. With Left 0 and distance 10,
  // x = 7 becomes 0. The second test matters only for a negative distance.
  if (x < workArea.Left + distance || x < workArea.Left)
    x = workArea.Left;
  if (y < workArea.Top + distance || y < workArea.Top)
    y = workArea.Top;
  // With Bottom 1000, height 300 and distance 10, y = 695 gives 995 > 990, so y becomes 700.
  if (y + height > workArea.Bottom - distance)
    y = int64_t(workArea.Bottom) - height;
  if (x + width > workArea.Right - distance)
    x = int64_t(workArea.Right) - width;
  return {saturate(x), saturate(y)};
}

TRect ClampToVirtualScreen(TRect bounds, int virtualWidth, int virtualHeight) {
  if (bounds.Right > virtualWidth) {
    // The rectangle is shifted by its overshoot and keeps its width: Left 1800, Right 2000 with
    // virtualWidth 1920 become 1720 and 1920.
    bounds.Left = saturate(int64_t(bounds.Left) - (int64_t(bounds.Right) - virtualWidth));
    bounds.Right = virtualWidth;
  }
  if (bounds.Bottom > virtualHeight) {
    bounds.Top = saturate(int64_t(bounds.Top) - (int64_t(bounds.Bottom) - virtualHeight));
    bounds.Bottom = virtualHeight;
  }
  return bounds;
}

TPlacement RestoredPlacement(const TSavedPlacement &saved, const TPlacement &current,
                             bool savePosition, bool saveSize, int virtualWidth,
                             int virtualHeight) {
  TRect bounds = current.Bounds;
  if (savePosition) {
    bounds.Left = saved.Left.value_or(bounds.Left);
    bounds.Top = saved.Top.value_or(bounds.Top);
  }
  if (saveSize) {
    bounds.Right = saved.Right.value_or(bounds.Right);
    bounds.Bottom = saved.Bottom.value_or(bounds.Bottom);
  } else {
    // Without saveSize, the current width and height are kept at the possibly restored position.
    const TRect &now = current.Bounds;
    bounds.Right = saturate(int64_t(bounds.Left) + (int64_t(now.Right) - now.Left));
    bounds.Bottom = saturate(int64_t(bounds.Top) + (int64_t(now.Bottom) - now.Top));
  }
  // Any nonzero saved value means maximized; an absent one keeps the current state.
  const bool maximized = saved.Maximized ? *saved.Maximized != 0 : current.Maximized;
  bounds = ClampToVirtualScreen(bounds, virtualWidth, virtualHeight);
  // Maximized replaces the clamped bounds entirely, so the saved normal edges are not returned.
  if (maximized)
    bounds = {0, 0, virtualWidth, virtualHeight};
  return {bounds, maximized};
}

namespace {

// The title bar strip that must be on a screen for the window to be moved.
constexpr int64_t kReachableHeight = 32;
constexpr int64_t kReachableWidth = 100;

int64_t overlap(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
  // Length of the common part of two ranges; 0 when they do not meet.
  return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

bool reachable(const TRect &b, const TRect &screen) {
  const int64_t width = int64_t(b.Right) - b.Left;
  const int64_t across = overlap(b.Left, b.Right, screen.Left, screen.Right);
  // Only the top strip, at most 32 pixels or the window's height, has to meet the screen
  // vertically.
  const int64_t down =
      overlap(b.Top, int64_t(b.Top) + std::min(kReachableHeight, int64_t(b.Bottom) - b.Top),
              screen.Top, screen.Bottom);
  // Horizontally it needs 100 pixels on the screen, or the whole width of a window narrower than
  // that: a 60-wide window needs all 60.
  return down > 0 && across >= std::min(kReachableWidth, width);
}

int64_t distanceSquared(const TRect &a, const TRect &b) {
  // Distance between the centres of the two rectangles.
  const int64_t dx = (int64_t(a.Left) + a.Right) / 2 - (int64_t(b.Left) + b.Right) / 2;
  const int64_t dy = (int64_t(a.Top) + a.Bottom) / 2 - (int64_t(b.Top) + b.Bottom) / 2;
  // Halved so the sum of squares of 32-bit distances fits.
  return (dx / 2) * (dx / 2) + (dy / 2) * (dy / 2);
}

} // namespace

TRect BringOntoScreens(TRect bounds, const std::vector<TRect> &screens) {
  if (screens.empty())
    return bounds;
  // Without positive width and height, no screen counts as reachable, and the window gets a new
  // size.
  const bool sized = int64_t(bounds.Right) > bounds.Left && int64_t(bounds.Bottom) > bounds.Top;
  if (sized)
    for (const TRect &screen : screens)
      if (reachable(bounds, screen))
        return bounds;
  // The nearest screen by centre distance; on a tie the earlier screen stays.
  const TRect *nearest = &screens.front();
  for (const TRect &screen : screens)
    if (distanceSquared(bounds, screen) < distanceSquared(bounds, *nearest))
      nearest = &screen;
  const int64_t screenWidth = int64_t(nearest->Right) - nearest->Left;
  const int64_t screenHeight = int64_t(nearest->Bottom) - nearest->Top;
  const int64_t width =
      sized ? std::min(int64_t(bounds.Right) - bounds.Left, screenWidth) : screenWidth * 3 / 4;
  const int64_t height =
      sized ? std::min(int64_t(bounds.Bottom) - bounds.Top, screenHeight) : screenHeight * 3 / 4;
  // Width is at most the screen's width, so the clamp's upper bound is not below its lower one,
  // and the window ends wholly on that screen.
  const int64_t left =
      std::clamp<int64_t>(bounds.Left, nearest->Left, int64_t(nearest->Right) - width);
  const int64_t top =
      std::clamp<int64_t>(bounds.Top, nearest->Top, int64_t(nearest->Bottom) - height);
  return {int(left), int(top), int(left + width), int(top + height)};
}

std::string SectionName(const std::string &saveKey, bool saveUser, bool saveMachine,
                        const std::string &userName, const std::string &computerName) {
  std::string name = saveKey;
  if (saveUser)
    name += "-" + userName;
  if (saveMachine)
    name += "-" + computerName;
  return name;
}

std::string SectionName(const std::string &saveKey, bool saveUser, bool saveMachine) {
  // The user and host are looked up only when they go into the name.
  return SectionName(saveKey, saveUser, saveMachine, saveUser ? LogonUserName() : "",
                     saveMachine ? ComputerName() : "");
}

std::string LogonUserName() {
  const passwd *entry = getpwuid(geteuid());
  // No passwd entry, or no name in it, gives an empty name.
  return entry && entry->pw_name ? entry->pw_name : "";
}

std::string ComputerName() {
  char name[256] = {};
  // One byte is kept back so the buffer stays terminated even when gethostname truncates the name.
  if (gethostname(name, sizeof name - 1) != 0)
    return "";
  return name;
}

void TProfileIni::LoadFromText(std::string_view text) {
  sections_.clear();
  // The headerless first section holds the lines before any header and guarantees that
  // sections_.back() exists.
  sections_.push_back({false, "", {}});
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end;
    // Consumes exactly one line end: "a\r\nb" gives "a" and then "b", while "a\r\rb" also yields
    // an empty line.
    if (start < text.size() && text[start++] == '\r' && start < text.size() && text[start] == '\n')
      ++start;

    const std::string_view trimmed = TrimControl(line);
    const size_t close = trimmed.find(']');
    if (trimmed.starts_with('[') && close != std::string_view::npos) {
      // The name is the trimmed text between "[" and the first "]"; anything after the "]" is
      // dropped.
      sections_.push_back({true, std::string(TrimControl(trimmed.substr(1, close - 1))), {}});
      continue;
    }
    const size_t equal = trimmed.find('=');
    // Comments and lines without "=" are kept raw, untrimmed, in the current section.
    if (equal == std::string_view::npos || trimmed.starts_with(';')) {
      sections_.back().Lines.push_back({false, "", "", std::string(line)});
      continue;
    }
    // Entries are stored trimmed, so a rewrite gives "Key=Value" without the original spacing.
    sections_.back().Lines.push_back({true, std::string(TrimControl(trimmed.substr(0, equal))),
                                      std::string(TrimControl(trimmed.substr(equal + 1))), ""});
  }
}

bool TProfileIni::LoadFromFile(const std::string &path) {
  const TFileContent file = ReadRegularFile(path);
  if (file.Result != EFileRead::Read) {
    // A failed load still clears the old content.
    LoadFromText("");
    return false;
  }
  LoadFromText(file.Content);
  return true;
}

std::string TProfileIni::SaveText() const {
  std::string text;
  for (const TSection &section : sections_) {
    if (section.HasHeader)
      text += "[" + section.Name + "]\n";
    for (const TLine &line : section.Lines)
      text += (line.IsEntry ? line.Key + "=" + line.Value : line.Raw) + "\n";
  }
  return text;
}

bool TProfileIni::SaveToFile(const std::string &path) const {
  std::string error;
  return WriteFileAtomically(path, SaveText(), error);
}

const TProfileIni::TSection *TProfileIni::findSection(std::string_view name) const {
  for (const TSection &section : sections_)
    if (section.HasHeader && equalNoCase(section.Name, name))
      return &section;
  return nullptr;
}

TProfileIni::TSection *TProfileIni::findSection(std::string_view name) {
  return const_cast<TSection *>(std::as_const(*this).findSection(name));
}

std::optional<std::string> TProfileIni::ReadString(std::string_view section,
                                                   std::string_view key) const {
  const TSection *found = findSection(section);
  if (!found)
    return std::nullopt;
  for (const TLine &line : found->Lines)
    if (line.IsEntry && equalNoCase(line.Key, key))
      return line.Value;
  return std::nullopt;
}

std::optional<int32_t> TProfileIni::ReadInteger(std::string_view section,
                                                std::string_view key) const {
  const std::optional<std::string> text = ReadString(section, key);
  if (!text)
    return std::nullopt;
  return StrictInteger(*text);
}

void TProfileIni::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
  // Puts the headerless section first, so a new section is never taken for the lines before any
  // header.
  if (sections_.empty())
    sections_.push_back({false, "", {}});
  TSection *found = findSection(section);
  if (!found) {
    sections_.push_back({true, std::string(section), {}});
    found = &sections_.back();
  }
  for (TLine &line : found->Lines)
    if (line.IsEntry && equalNoCase(line.Key, key)) {
      // Only the first matching entry changes; later duplicates stay as they were.
      line.Value = value;
      return;
    }
  // A new key goes after the section's last non-blank line, so the blank
  // line that separates it from the next section stays where it is.
  auto where = found->Lines.end();
  // Steps back over trailing blank raw lines: for [A=1, "", ""] the new entry goes in at index 1.
  while (where != found->Lines.begin()) {
    const TLine &previous = *(where - 1);
    if (previous.IsEntry || !TrimControl(previous.Raw).empty())
      break;
    --where;
  }
  found->Lines.insert(where, {true, std::string(key), std::string(value), ""});
}

void TProfileIni::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

TSavedPlacement ReadPlacement(const TProfileIni &ini, const std::string &section) {
  return {ini.ReadInteger(section, "Left"), ini.ReadInteger(section, "Top"),
          ini.ReadInteger(section, "Right"), ini.ReadInteger(section, "Bottom"),
          ini.ReadInteger(section, "Maximized")};
}

TSavedPlacement LoadPlacement(const std::string &path, const std::string &section) {
  TProfileIni ini;
  // A failed load leaves an empty ini, so every value comes back empty.
  ini.LoadFromFile(path);
  return ReadPlacement(ini, section);
}

void WritePlacement(TProfileIni &ini, const std::string &section, const TPlacement &normal,
                    bool savePosition, bool saveSize) {
  if (savePosition) {
    ini.WriteInteger(section, "Left", normal.Bounds.Left);
    ini.WriteInteger(section, "Top", normal.Bounds.Top);
  }
  if (saveSize) {
    ini.WriteInteger(section, "Right", normal.Bounds.Right);
    ini.WriteInteger(section, "Bottom", normal.Bounds.Bottom);
    // Maximized is written together with the size.
    ini.WriteString(section, "Maximized", normal.Maximized ? "1" : "0");
  }
}

bool StorePlacement(const std::string &path, const std::string &section, const TPlacement &normal,
                    bool savePosition, bool saveSize) {
  TProfileIni ini;
  // When the file cannot be read, the ini starts empty and the file is saved with this section
  // alone.
  ini.LoadFromFile(path);
  WritePlacement(ini, section, normal, savePosition, saveSize);
  return ini.SaveToFile(path);
}
