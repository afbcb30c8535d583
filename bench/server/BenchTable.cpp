/*
 * Lays out rows of text as a Markdown table by measuring the columns before anything is printed,
 * and turns figures into the text and percentiles that fill the cells.
 */
#include "BenchTable.h"

#include <algorithm>
#include <cstdio>

namespace lumoreco::bench {

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void BenchTable::Print(std::ostream& out) const {
    std::vector<size_t> width(header_.size(), 0);
    auto widen = [&](const std::vector<std::string>& cells) {
        // The header fixes the number of columns: a row's surplus cells are ignored and missing
        // ones are printed blank.
        for (size_t k = 0; k < cells.size() && k < width.size(); ++k) {
            width[k] = std::max(width[k], cells[k].size());
        }
    };
    widen(header_);
    for (const auto& r : rows_) widen(r);
    auto line = [&](const std::vector<std::string>& cells) {
        out << "|";
        for (size_t k = 0; k < width.size(); ++k) {
            const std::string cell = k < cells.size() ? cells[k] : "";
            out << " " << cell << std::string(width[k] - cell.size(), ' ') << " |";
        }
        out << "\n";
    };
    line(header_);
    out << "|";
    for (size_t w : width) out << std::string(w + 2, '-') << "|";
    out << "\n";
    for (const auto& r : rows_) line(r);
}

double Percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // The cap keeps q = 1 on the last value. Four values with q = 0.5 give index 2, the third
    // smallest.
    return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

}  // namespace lumoreco::bench
