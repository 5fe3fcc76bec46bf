/*
 * Exports a list as CSV or JSON through a caller's write function, in pieces instead of one whole
 * text. The cell callback supplies each row and column's text. The CSV path quotes fields and
 * guards formula-like ones. The JSON path builds rows with TJsonWriter and drains its text after
 * each row. A false from write stops the output.
 */
#include "pipeline/list_csv.h"

#include "pipeline/json_writer.h"

#include <string_view>

namespace {

// A piece is written once the buffer reaches 1 MiB, so a piece exceeds this by at most one row.
constexpr size_t kPieceBytes = size_t(1) << 20;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A number as the lists write one ("-5", "+3", "1,234", "-1.5"): a sign,
// digits with commas only between them, a fraction. A spreadsheet reads it
// as a number, so it stays as it is.
bool isPlainNumber(std::string_view text) {
  // Traces: "-1.5" starts at 1 and reads "1", then ".5"; "1,234" accepts the comma because a digit
  // is on each side; ",5" and "1," stop at the comma and fail.
  size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  const size_t first = i;
  while (i < text.size() && (isDigit(text[i]) || (text[i] == ',' && i > first &&
                                                  i + 1 < text.size() && isDigit(text[i + 1]))))
    ++i;
  // No digits, as in "" or "-", is no number.
  if (i == first)
    return false;
  if (i < text.size() && text[i] == '.') {
    const size_t fraction = ++i;
    while (i < text.size() && isDigit(text[i]))
      ++i;
    if (i == fraction)
      return false;
  }
  return i == text.size();
}

// A cell a spreadsheet would take for a formula (OWASP's CSV injection
// rule) gets a leading apostrophe, which makes it text.
bool readsAsFormula(std::string_view text) {
  // "-5" starts with '-' but is a plain number and stays as it is; "=SUM(A1)" or "-x" gets the
  // apostrophe.
  return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos &&
         !isPlainNumber(text);
}

void appendField(std::string &out, const std::string &text) {
  const bool quoted = text.find_first_of(",\"\r\n") != std::string::npos;
  if (quoted)
    out += '"';
  // The apostrophe goes inside the opening quote, so "=a,b" becomes "'=a,b" in quotes and remains
  // one field.
  if (readsAsFormula(text))
    out += '\'';
  if (!quoted) {
    out += text;
    return;
  }
  // Each quote is doubled: a"b becomes "a""b".
  for (const char c : text) {
    if (c == '"')
      out += '"';
    out += c;
  }
  out += '"';
}

} // namespace

void WriteListCsv(const std::vector<std::string> &captions, int32_t rows,
                  const std::function<std::string(int32_t row, int32_t column)> &cell,
                  const TFileWriter &write) {
  std::string out;
  // The header and each row share this joining; field maps a column to its text.
  const auto line = [&](const auto &field) {
    for (size_t column = 0; column < captions.size(); ++column) {
      if (column > 0)
        out += ',';
      appendField(out, field(int32_t(column)));
    }
    out += "\r\n";
  };
  line([&](int32_t column) { return captions[size_t(column)]; });
  for (int32_t row = 0; row < rows; ++row) {
    line([&](int32_t column) { return cell(row, column); });
    // A flush happens only between rows; a failed write ends the export with no final write.
    if (out.size() >= kPieceBytes) {
      if (!write(out))
        return;
      out.clear();
    }
  }
  // The remainder goes out here; with zero rows that is the header line alone.
  write(out);
}

void AppendListRows(TJsonWriter &json, const std::vector<std::string> &captions, int32_t rows,
                    const std::function<std::string(int32_t row, int32_t column)> &cell,
                    const std::function<bool()> &afterRow) {
  json.BeginArray();
  for (int32_t row = 0; row < rows; ++row) {
    json.BeginObject();
    for (size_t column = 0; column < captions.size(); ++column) {
      json.Key(captions[column]);
      json.String(cell(row, int32_t(column)));
    }
    json.EndObject();
    // Even when rows stop early, EndArray still closes the array, so the text stays well formed.
    if (!afterRow())
      break;
  }
  json.EndArray();
}

void WriteListJson(const std::vector<std::string> &captions, int32_t rows,
                   const std::function<std::string(int32_t row, int32_t column)> &cell,
                   const TFileWriter &write) {
  TJsonWriter json;
  bool written = true;
  // written latches false at the first failed write; the callback then returns false and stops the
  // rows.
  AppendListRows(json, captions, rows, cell, [&] {
    if (json.Text().size() >= kPieceBytes)
      written = write(json.TakeText());
    return written;
  });
  if (written)
    write(json.TakeText() + "\n");
}
