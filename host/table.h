// The host's output: column-aligned text tables or JSON, and the hex spelling they share.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace host {

enum class Format { kTable, kJson };

class Table {
public:
    explicit Table(std::vector<std::string> header);
    void AddRow(std::vector<std::string> row);
    void Print(std::ostream& out) const;

private:
    std::vector<std::vector<std::string>> rows_;
};

// A command's output in both shapes, filled side by side so they cannot list different things;
// only the one the format asks for is printed.
struct Report {
    explicit Report(std::vector<std::string> header) : table(std::move(header)) {}

    void Print(Format format, std::ostream& out) const;

    nlohmann::ordered_json json;
    Table table;
    std::string heading;  // the table's first line; JSON carries the same facts as keys
};

// `value` in upper-case hex, zero-padded to `digits`.
std::string Hex(unsigned value, int digits);

}  // namespace host
