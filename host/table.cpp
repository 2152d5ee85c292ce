#include "host/table.h"

#include <algorithm>
#include <cstdio>

namespace host {

Table::Table(std::vector<std::string> header) {
    rows_.push_back(std::move(header));
}

void Table::AddRow(std::vector<std::string> row) {
    row.resize(rows_.front().size());
    rows_.push_back(std::move(row));
}

void Table::Print(std::ostream& out) const {
    std::vector<size_t> widths(rows_.front().size(), 0);
    for (const auto& row : rows_)
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    for (const auto& row : rows_) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        out << line << "\n";
    }
}

void Report::Print(Format format, std::ostream& out) const {
    if (format == Format::kJson) {
        out << json.dump(2) << "\n";
        return;
    }
    if (!heading.empty()) out << heading << "\n";
    table.Print(out);
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace host
