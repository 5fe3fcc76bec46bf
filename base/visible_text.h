#pragma once

#include <string>
#include <string_view>

// Text from outside the program (port names from a file, host names from
// reverse lookups, program names from /proc, what a handler prints) as it
// may be shown to a person: a control character or a broken UTF-8 sequence
// would reach a terminal as a command, so each is written out instead.
// C0 controls and DEL become "\xHH" ("\x1b"), C1 controls (U+0080 to
// U+009F) "\u00HH", and each broken UTF-8 sequence U+FFFD. Everything else,
// valid UTF-8 included, stays as it is.
enum class ELineBreaks {
  Shown, // CR and LF written out as well: the text is one cell or one line
  Kept,  // CR and LF stay: they break the text into lines
};

std::string VisibleText(std::string_view text, ELineBreaks breaks = ELineBreaks::Shown);
// True when VisibleText would return `text` unchanged (no copy needed).
bool IsVisibleText(std::string_view text, ELineBreaks breaks = ELineBreaks::Shown);
