#include "pipeline/list_csv.h"

#include "pipeline/json_writer.h"

namespace {

constexpr size_t kPieceBytes = size_t(1) << 20;

void appendField(std::string &out, const std::string &text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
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
    if (out.size() >= kPieceBytes) {
      if (!write(out))
        return;
      out.clear();
    }
  }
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
  AppendListRows(json, captions, rows, cell, [&] {
    if (json.Text().size() >= kPieceBytes)
      written = write(json.TakeText());
    return written;
  });
  if (written)
    write(json.TakeText() + "\n");
}
