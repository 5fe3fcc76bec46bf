#include "base/visible_text.h"

#include "base/utf8.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

bool isControl(int32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

bool isKeptBreak(int32_t codePoint, ELineBreaks breaks) {
  return breaks == ELineBreaks::Kept && (codePoint == '\r' || codePoint == '\n');
}

// The position of the first character to write out from `pos` on, or the
// text's size; `step` holds that character's decoding.
size_t firstHidden(std::string_view text, size_t pos, ELineBreaks breaks, TUtf8Step &step) {
  while (pos < text.size()) {
    const auto byte = uint8_t(text[pos]);
    // Printable ASCII, nearly all of what is shown, without decoding.
    if (byte >= 0x20 && byte < 0x7F) {
      ++pos;
      continue;
    }
    step = DecodeUtf8Step(text, pos);
    if (step.CodePoint < 0 || (isControl(step.CodePoint) && !isKeptBreak(step.CodePoint, breaks)))
      return pos;
    pos += step.Length;
  }
  return pos;
}

void appendShown(std::string &out, const TUtf8Step &step) {
  if (step.CodePoint < 0) {
    out += kReplacement;
    return;
  }
  out += step.CodePoint < 0x80 ? "\\x" : "\\u00";
  out += kHexDigits[step.CodePoint >> 4];
  out += kHexDigits[step.CodePoint & 0xF];
}

} // namespace

std::string VisibleText(std::string_view text, ELineBreaks breaks) {
  std::string out;
  TUtf8Step step{};
  size_t pos = 0;
  for (;;) {
    const size_t hidden = firstHidden(text, pos, breaks, step);
    out.append(text.substr(pos, hidden - pos));
    if (hidden >= text.size())
      return out;
    appendShown(out, step);
    pos = hidden + step.Length;
  }
}

bool IsVisibleText(std::string_view text, ELineBreaks breaks) {
  TUtf8Step step{};
  return firstHidden(text, 0, breaks, step) == text.size();
}
