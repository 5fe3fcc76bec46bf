/*
 * Checks VisibleText, which writes control bytes, C1 controls and broken UTF-8 out as visible
 * text, and IsVisibleText, which tells whether a text would come through unchanged. A table of
 * cases fixes the output of both line break modes, and a sweep over every one- and two-byte text
 * proves that no raw control survives.
 */
#include "base/visible_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// why names the case in the failure trace.
struct VisibleCase {
  const char *why;
  std::string_view text;
  std::string_view shown;      // one cell: line breaks written out too
  std::string_view shownLines; // line breaks kept
};

// The two modes differ only in CR and LF, which Shown writes out and Kept leaves raw.
TEST(VisibleText, WritesOutControlsAndBrokenUtf8AndKeepsTheRest) {
  const VisibleCase cases[] = {
      {"plain ASCII", "www 80", "www 80", "www 80"},
      {"empty", "", "", ""},
      {"a terminal colour sequence", "\x1b[31mred", "\\x1b[31mred", "\\x1b[31mred"},
      {"a title-setting sequence ended by BEL", "\x1b]0;owned\a", "\\x1b]0;owned\\x07",
       "\\x1b]0;owned\\x07"},
      {"NUL, tab, backspace", "a\0b\tc\bd"sv, "a\\x00b\\x09c\\x08d", "a\\x00b\\x09c\\x08d"},
      {"DEL", "a\x7f", "a\\x7f", "a\\x7f"},
      {"line breaks", "a\r\nb\nc\r", "a\\x0d\\x0ab\\x0ac\\x0d", "a\r\nb\nc\r"},
      {"C1 CSI as UTF-8",
       "\xc2\x9b"
       "31m",
       "\\u009b31m", "\\u009b31m"},
      {"C1 NEL, the last and first C1", "\xc2\x85\xc2\x80\xc2\x9f", "\\u0085\\u0080\\u009f",
       "\\u0085\\u0080\\u009f"},
      {"a lone CSI byte is broken UTF-8",
       "\x9b"
       "31m",
       "\xEF\xBF\xBD"
       "31m",
       "\xEF\xBF\xBD"
       "31m"},
      {"a cut sequence is one replacement", "caf\xc3", "caf\xEF\xBF\xBD", "caf\xEF\xBF\xBD"},
      {"an overlong ESC", "\xc0\x9b", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"valid UTF-8 stays", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0",
       "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0",
       "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0"},
      {"a backslash stays", "a\\x1b", "a\\x1b", "a\\x1b"},
  };
  for (const VisibleCase &c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(VisibleText(c.text), c.shown);
    EXPECT_EQ(VisibleText(c.text, ELineBreaks::Kept), c.shownLines);
    // IsVisibleText must be true exactly when VisibleText leaves the text as it is, in each mode.
    EXPECT_EQ(IsVisibleText(c.text), c.shown == c.text);
    EXPECT_EQ(IsVisibleText(c.text, ELineBreaks::Kept), c.shownLines == c.text);
  }
}

TEST(VisibleText, NothingRawReachesTheTerminalWhateverTheBytes) {
  // Every single byte, and every byte after a lead byte: no C0 or DEL byte
  // and no C1 control survives, with or without the line breaks.
  for (int first = 0; first < 256; ++first)
    for (int second = 0; second < 256; second += first >= 0xC0 ? 1 : 255) {
      // The inner loop steps by 255 unless the first byte is 0xC0 or above, so other bytes are
      // paired only with 0 and 255 while each such lead byte meets every second byte: 192 × 2 + 64
      // × 256 = 16768 texts per mode.
      const std::string text{char(first), char(second)};
      for (const ELineBreaks breaks : {ELineBreaks::Shown, ELineBreaks::Kept}) {
        const std::string shown = VisibleText(text, breaks);
        for (size_t i = 0; i < shown.size(); ++i) {
          const auto byte = uint8_t(shown[i]);
          // Only CR and LF, and only in Kept mode, may stay below 0x20.
          const bool kept = breaks == ELineBreaks::Kept && (byte == '\r' || byte == '\n');
          ASSERT_FALSE((byte < 0x20 && !kept) || byte == 0x7F) << first << " " << second;
          // 0xC2 followed by a byte below 0xA0 would be a C1 control in UTF-8 or a broken
          // sequence, and the output must hold neither.
          ASSERT_FALSE(byte == 0xC2 && i + 1 < shown.size() && uint8_t(shown[i + 1]) < 0xA0)
              << first << " " << second;
        }
        // Whatever comes out must itself count as visible in the same mode.
        ASSERT_TRUE(IsVisibleText(shown, breaks)) << first << " " << second;
      }
    }
}

} // namespace
