/*
 * Tests TJsonWriter, which builds indented JSON text from a sequence of calls:
 * BeginObject/EndObject and BeginArray/EndArray open and close containers, Key names the next
 * member, and Number or String add values. Text returns what has been written so far, while
 * TakeText hands it over and leaves the writer empty. Each test compares the exact characters and
 * then re-parses them with Qt's strict reader, which also checks the UTF-8. Together the tests
 * cover nesting and commas, key order, 64-bit limits, several top-level values, escaping, and
 * replacement of invalid UTF-8.
 */
#include "pipeline/json_writer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace {

// Parses the writer's text with Qt's strict reader: proves it is valid JSON
// (and valid UTF-8, which Qt checks too).
QJsonDocument parse(const std::string &text) {
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  // EXPECT rather than ASSERT, so the document is still returned on a parse error and the caller's
  // own checks then fail too.
  EXPECT_EQ(error.error, QJsonParseError::NoError)
      << error.errorString().toStdString() << " at " << error.offset << " in\n"
      << text;
  return doc;
}

TEST(JsonWriter, NestsWithCommasAndKeepsKeyOrder) {
  TJsonWriter json;
  json.BeginObject();
  json.Key("zeta");
  json.Number(1);
  json.Key("alpha");
  json.BeginArray();
  json.Number(-2);
  json.String("x");
  json.BeginObject();
  json.EndObject();
  json.BeginArray();
  json.EndArray();
  json.BeginObject();
  json.Key("k");
  json.String("v");
  json.EndObject();
  json.EndArray();
  json.Key("mid");
  json.BeginObject();
  json.Key("inner");
  json.BeginArray();
  json.Number(3);
  json.EndArray();
  json.EndObject();
  json.EndObject();
  // Each nesting level indents by two spaces, and empty containers stay on one line as {} and [].
  EXPECT_EQ(json.Text(), R"({
  "zeta": 1,
  "alpha": [
    -2,
    "x",
    {},
    [],
    {
      "k": "v"
    }
  ],
  "mid": {
    "inner": [
      3
    ]
  }
})");
  // Looking values up in a QJsonObject does not depend on key order, so key order is proven only
  // by the text comparison above.
  const QJsonObject root = parse(json.Text()).object();
  EXPECT_EQ(root.value("zeta").toInteger(), 1);
  EXPECT_EQ(root.value("alpha").toArray().size(), 5);
  EXPECT_EQ(root.value("alpha").toArray().at(4).toObject().value("k").toString(), "v");
  EXPECT_EQ(root.value("mid").toObject().value("inner").toArray().at(0).toInteger(), 3);
}

TEST(JsonWriter, TopLevelArrayAndNumberLimits) {
  // The extremes check that kMin is written whole even though its magnitude does not fit in
  // int64_t.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  TJsonWriter json;
  json.BeginArray();
  for (int64_t n : {int64_t(0), int64_t(-1), kMin, kMax})
    json.Number(n);
  json.EndArray();
  EXPECT_EQ(json.Text(), "[\n  0,\n  -1,\n  -9223372036854775808,\n  9223372036854775807\n]");
  const QJsonArray array = parse(json.Text()).array();
  ASSERT_EQ(array.size(), 4);
  // toInteger returns a 64-bit value, so both extremes must round-trip exactly.
  EXPECT_EQ(array.at(2).toInteger(), kMin);
  EXPECT_EQ(array.at(3).toInteger(), kMax);
}

// Text taken piece by piece, after any call, adds up to the document written
// whole: commas and line breaks do not depend on what is still held.
TEST(JsonWriter, PiecesTakenAddUpToTheWholeDocument) {
  // Writes two top-level objects and calls between after most steps, including while containers
  // are still open, so text is taken mid-structure.
  const auto write = [](TJsonWriter &json, const std::function<void()> &between) {
    for (int value = 0; value < 2; ++value) {
      json.BeginObject();
      between();
      json.Key("n");
      between();
      json.Number(value);
      between();
      json.Key("list");
      json.BeginArray();
      between();
      json.String("a");
      between();
      json.String("b");
      json.EndArray();
      between();
      json.EndObject();
      between();
    }
  };
  TJsonWriter whole;
  write(whole, [] {});
  TJsonWriter pieces;
  std::string taken;
  // Each piece is removed as it is taken, so the final TakeText plus the earlier ones must rebuild
  // the whole document.
  write(pieces, [&] { taken += pieces.TakeText(); });
  taken += pieces.TakeText();
  EXPECT_EQ(taken, whole.Text());
  // Separate top-level values follow one another with only a line break and no comma.
  EXPECT_NE(whole.Text().find("}\n{"), std::string::npos) << "two top-level values, one per line";
  EXPECT_TRUE(pieces.Text().empty());
}

TEST(JsonWriter, EscapesAndReplacesInvalidUtf8) {
  // in is the raw input, written is the expected bytes between the quotes, and decoded is what a
  // reader should get back.
  struct Case {
    std::string in;
    const char *written; // between the quotes
    std::string decoded; // UTF-8 of what a reader gets
  } cases[] = {
      {"say \"hi\"", R"(say \"hi\")", "say \"hi\""},
      {"C:\\dir", R"(C:\\dir)", "C:\\dir"},
      {"a\nb\rc\td", R"(a\nb\rc\td)", "a\nb\rc\td"},
      {std::string("\0\x01\x08\x0c\x1f", 5), R"(\u0000\u0001\u0008\u000c\u001f)",
       std::string("\0\x01\x08\x0c\x1f", 5)},
      {"/ \x7f", "/ \x7f", "/ \x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // Each broken sequence is one U+FFFD, as far as it is the start of a valid one.
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"\xe2\x82"
       "A",
       "\xef\xbf\xbd"
       "A",
       "\xef\xbf\xbd"
       "A"},
      {"\xf0\x9f\x98", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\x80\"", "\xef\xbf\xbd\\\"", "\xef\xbf\xbd\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.written);
    TJsonWriter json;
    json.BeginObject();
    // The same input goes in as both key and value, so both paths must escape it the same way.
    json.Key(c.in);
    json.String(c.in);
    json.EndObject();
    const std::string quoted = std::string("\"") + c.written + "\"";
    // A one-member object puts its only line between the braces with two spaces of indent.
    EXPECT_EQ(json.Text(), "{\n  " + quoted + ": " + quoted + "\n}");
    const QJsonObject object = parse(json.Text()).object();
    ASSERT_EQ(object.size(), 1);
    // The reader's result is compared with the decoded text, not the written text, because escapes
    // and replacement characters are interpreted.
    const QString expected = QString::fromUtf8(QByteArray::fromStdString(c.decoded));
    EXPECT_EQ(object.begin().key(), expected);
    EXPECT_EQ(object.begin().value().toString(), expected);
  }
}

} // namespace
