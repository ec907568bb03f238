// The frame's text dump: a plain grid with a three-line header per field.
#include <fmt/format.h>

#include "data/frame.h"
#include "data/value_format.h"

namespace orbiq::data {
namespace {

// Display width: UTF-8 code points (continuation bytes do not count).
size_t width(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes have the form 10xxxxxx, so the two-byte "é" counts once.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string cellText(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          return "null";
        } else if constexpr (std::is_same_v<T, RawJson>) {
          // Raw JSON is printed byte for byte. Its optional form needs its own branch ahead of the
          // general optional one, which would pass it to ValueToString.
          return x.bytes;
        } else if constexpr (std::is_same_v<T, std::optional<RawJson>>) {
          return x ? x->bytes : "null";
        } else if constexpr (detail::IsOptional<T>::value) {
          if (!x) return "null";
          // Naming the alternative keeps the exact element type, with no converting constructor
          // left to choose between the numeric types.
          return ValueToString(Value(std::in_place_type<typename T::value_type>, *x));
        } else {
          return ValueToString(Value(std::in_place_type<T>, x));
        }
      },
      v);
}

// One row of cells, each possibly spanning several lines.
using Row = std::vector<std::vector<std::string>>;

void rule(std::string& out, const std::vector<size_t>& widths) {
  out += '+';
  for (size_t w : widths) {
    // The extra two dashes cover the space on each side of the text.
    out.append(w + 2, '-');
    out += '+';
  }
  out += '\n';
}

void writeRow(std::string& out, const Row& row, const std::vector<size_t>& widths) {
  // The tallest cell sets the row's height; shorter cells are filled up with blank lines.
  size_t lines = 1;
  for (const auto& cell : row) lines = std::max(lines, cell.size());
  for (size_t l = 0; l < lines; ++l) {
    out += '|';
    for (size_t c = 0; c < row.size(); ++c) {
      std::string_view text = l < row[c].size() ? std::string_view(row[c][l]) : "";
      out += ' ';
      out += text;
      // Padding counts code points, not bytes, to keep the bars aligned. The subtraction is
      // unsigned, so widths[c] must be at least the width of every line in the column.
      out.append(widths[c] - width(text) + 1, ' ');
      out += '|';
    }
    out += '\n';
  }
}

}  // namespace

core::Result<std::string> Frame::StringTable(int maxFields, int maxRows) const {
  if (maxFields == 1) {
    return core::NewError(fmt::format(
        "maxFields must be less than 0 (unlimited) or greather than 2, got {}", maxFields));
  }
  ORBIQ_ASSIGN_OR_RETURN(size_t rows, RowLen());

  std::string out =
      fmt::format("Name: {}\nDimensions: {} Fields by {} Rows\n", Name, Fields.size(), rows);

  const size_t numFields = Fields.size();
  bool limitWidth = maxFields > 0 && static_cast<size_t>(maxFields) < numFields;
  // One column is given up for the summary: a limit of 3 on 5 fields shows 2 and "...+3 field...".
  // A limit of 1 would leave no named field, hence the error above.
  size_t named = limitWidth ? static_cast<size_t>(maxFields) - 1 : numFields;

  Row header;
  for (size_t i = 0; i < named; ++i) {
    const Field& f = *Fields[i];
    header.push_back({"Name: " + f.Name, "Labels: " + (f.Labels ? f.Labels->String() : ""),
                      "Type: " + String(f.Type())});
  }
  if (limitWidth) header.push_back({fmt::format("...+{} field...", numFields - named)});

  std::vector<Row> body;
  // A negative maxRows shows all rows and 0 only the header. Otherwise the ellipsis row counts
  // toward the limit: 5 on 10 rows gives 4 rows and the ellipsis, and 1 gives the ellipsis alone.
  size_t shown = rows;
  bool ellipsisRow = false;
  if (maxRows == 0) {
    shown = 0;
  } else if (maxRows > 0 && rows > static_cast<size_t>(maxRows)) {
    shown = static_cast<size_t>(maxRows) - 1;
    ellipsisRow = true;
  }
  for (size_t r = 0; r < shown; ++r) {
    Row row;
    for (size_t i = 0; i < named; ++i) row.push_back({cellText(Fields[i]->At(r))});
    if (limitWidth) row.push_back({"..."});
    body.push_back(std::move(row));
  }
  // Sized from the header so that the summary column gets a cell too.
  if (ellipsisRow) body.push_back(Row(header.size(), std::vector<std::string>{"..."}));

  std::vector<size_t> widths(header.size(), 0);
  auto measure = [&widths](const Row& row) {
    for (size_t c = 0; c < row.size(); ++c) {
      for (const auto& line : row[c]) widths[c] = std::max(widths[c], width(line));
    }
  };
  // Header and body are both measured before anything is drawn, which guarantees the widths
  // writeRow relies on.
  measure(header);
  for (const Row& row : body) measure(row);

  // A frame without fields has no grid, only the name and dimensions lines.
  if (header.empty()) return out;
  rule(out, widths);
  writeRow(out, header, widths);
  rule(out, widths);
  for (const Row& row : body) writeRow(out, row, widths);
  // With no body the rule under the header already closes the grid.
  if (!body.empty()) rule(out, widths);
  return out;
}

}  // namespace orbiq::data
