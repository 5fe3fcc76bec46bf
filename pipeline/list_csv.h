#pragma once

#include "base/atomic_file.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A list as CSV (RFC 4180): a header line of the captions, then one line
// per row with the texts the list shows; fields holding a comma, a quote
// or a line break are quoted, quotes doubled; a field a spreadsheet would
// take for a formula (starting with =, +, -, @, tab or CR, and no plain
// number) starts with an apostrophe. Lines end in CR LF. Written
// in pieces through `write`, so a list of a million rows is never held
// whole.
void WriteListCsv(const std::vector<std::string> &captions, int32_t rows,
                  const std::function<std::string(int32_t row, int32_t column)> &cell,
                  const TFileWriter &write);

class TJsonWriter;

// A list's rows into `json` as an array of one object per row, its members
// keyed by the captions in column order, as vantor-cli writes a list.
// `afterRow` runs after each row (to write out what was made); false from
// it ends the array early.
void AppendListRows(TJsonWriter &json, const std::vector<std::string> &captions, int32_t rows,
                    const std::function<std::string(int32_t row, int32_t column)> &cell,
                    const std::function<bool()> &afterRow);

// The list alone as a JSON document: the array AppendListRows makes.
void WriteListJson(const std::vector<std::string> &captions, int32_t rows,
                   const std::function<std::string(int32_t row, int32_t column)> &cell,
                   const TFileWriter &write);
