// Plain-text tables for the benchmark's output.
#ifndef LUMORECO_BENCH_SERVER_BENCH_TABLE_H
#define LUMORECO_BENCH_SERVER_BENCH_TABLE_H

#include <ostream>
#include <string>
#include <vector>

namespace lumoreco::bench {

class BenchTable {
public:
    explicit BenchTable(std::vector<std::string> header) : header_(std::move(header)) {}
    void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    // A Markdown table, columns padded to their widest cell.
    void Print(std::ostream& out) const;

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

std::string Fixed(double value, int decimals);

// The value at rank floor(q * n) of the sorted values (q = 0.5 is the median); 0 for none.
double Percentile(std::vector<double> values, double q);

}  // namespace lumoreco::bench

#endif
