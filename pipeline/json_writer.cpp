/*
 * Builds pretty-printed JSON in text_ as calls arrive. Each open container pushes a Level onto
 * levels_ that counts its members. Key and beginValue read that count to decide on a comma and a
 * new indented line. afterKey_ lets the value that follows a Key skip its own separator, since Key
 * already wrote ", " and ": ". Asserts require that End matches Begin and that every object value
 * follows a Key. TakeText may drain text_ while containers are still open, because indentation
 * depends only on levels_.
 */
#include "pipeline/json_writer.h"

#include "base/utf8.h"

#include <cassert>
#include <charconv>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

} // namespace

void TJsonWriter::BeginObject() {
  open('{', true);
}

void TJsonWriter::EndObject() {
  close('}', true);
}

void TJsonWriter::BeginArray() {
  open('[', false);
}

void TJsonWriter::EndArray() {
  close(']', false);
}

void TJsonWriter::Key(std::string_view key) {
  assert(!levels_.empty() && levels_.back().object && !afterKey_);
  Level &level = levels_.back();
  // Post-increment: the first member sees 0 and gets no comma, and every later one gets one.
  if (level.members++ > 0)
    text_ += ',';
  newLine();
  appendString(key);
  text_ += ": ";
  afterKey_ = true;
}

void TJsonWriter::String(std::string_view value) {
  beginValue();
  appendString(value);
}

void TJsonWriter::Number(int64_t value) {
  beginValue();
  char digits[24];
  // 24 bytes hold the longest int64 text, "-9223372036854775808" at 20 characters, so to_chars
  // cannot run out of room here.
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  text_.append(digits, result.ptr);
}

std::string TJsonWriter::TakeText() {
  std::string taken;
  taken.swap(text_);
  return taken;
}

void TJsonWriter::beginValue() {
  // Key already placed the comma, the line and ": ", so the value goes straight after it.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) {
    // Several top-level values: one per line, as JSON Lines readers take them.
    if (anyValue_)
      text_ += '\n';
    anyValue_ = true;
    return;
  }
  // Inside an object, values must come through Key; only array elements are separated here.
  assert(!levels_.back().object);
  if (levels_.back().members++ > 0)
    text_ += ',';
  newLine();
}

void TJsonWriter::open(char bracket, bool object) {
  beginValue();
  text_ += bracket;
  levels_.push_back({object, 0});
}

void TJsonWriter::close(char bracket, bool object) {
  assert(!levels_.empty() && levels_.back().object == object && !afterKey_);
  (void)object;
  // The count is read before the pop, and newLine runs after it, so the closing bracket lines up
  // with its parent: a top-level object closes at indent 0.
  const size_t members = levels_.back().members;
  levels_.pop_back();
  // An empty container stays on one line: "{}", "[]".
  if (members > 0)
    newLine();
  text_ += bracket;
}

void TJsonWriter::newLine() {
  text_ += '\n';
  text_.append(2 * levels_.size(), ' ');
}

// RFC 8259 section 7: quote, backslash and U+0000..U+001F must be escaped;
// everything else may stay as it is.
void TJsonWriter::appendString(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  text_ += '"';
  size_t pos = 0;
  while (pos < value.size()) {
    // c is the step's first byte; an invalid step becomes one U+FFFD and is skipped by its Length.
    const TUtf8Step step = DecodeUtf8Step(value, pos);
    const char c = value[pos];
    if (step.CodePoint < 0) {
      text_ += kReplacement;
    } else if (c == '"' || c == '\\') {
      text_ += '\\';
      text_ += c;
    } else if (c == '\n') {
      text_ += "\\n";
    } else if (c == '\r') {
      text_ += "\\r";
    } else if (c == '\t') {
      text_ += "\\t";
    } else if (step.CodePoint < 0x20) {
      text_ += "\\u00";
      text_ += kHex[step.CodePoint >> 4];
      text_ += kHex[step.CodePoint & 0xF];
    } else {
      // Valid multi-byte sequences are copied byte for byte.
      text_.append(value.substr(pos, step.Length));
    }
    pos += step.Length;
  }
  text_ += '"';
}
