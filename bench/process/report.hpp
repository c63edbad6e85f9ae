// The summary table: each figure next to its baseline, their ratio, the target and whether
// it is met.
#pragma once

#include <string>
#include <vector>

namespace benchproc {

struct Row {
    std::string figure;
    double value = 0;
    std::string unit;
    double baseline = -1;  // negative: none
    // The target applies to value/baseline when set, else to the value itself.
    bool targetOnRatio = false;
    bool higherIsBetter = false;
    double target = -1;  // negative: none
};

class Report {
  public:
    void add(Row row) { rows_.push_back(std::move(row)); }
    // Rows from Google Benchmark JSON output (medians of repetitions).
    void addBenchmarkFile(const std::string& path);
    // Prints the table; the number of missed targets.
    int print() const;

  private:
    std::vector<Row> rows_;
};

// Median of the values; 0 for none.
double median(std::vector<double> values);

}  // namespace benchproc
