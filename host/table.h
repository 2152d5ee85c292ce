// Column-aligned text tables for the host's table output.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace host {

class Table {
public:
    explicit Table(std::vector<std::string> header);
    void AddRow(std::vector<std::string> row);
    void Print(std::ostream& out) const;

private:
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace host
