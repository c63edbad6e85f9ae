/*
 * Turns measurements into rows and prints them as one table with verdicts. Scenarios add finished
 * rows directly, while addBenchmarkFile first reduces a Google Benchmark file to one figure per
 * name and pairs known names with their baselines. A negative number means "none" throughout: fmt
 * shows it as a dash, and print gives no verdict on it.
 */
#include "bench/process/report.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

namespace benchproc {
namespace {

// What each known benchmark measures: its row and, where one exists, its baseline benchmark.
struct Known {
    std::string figure;
    std::string baseline;  // benchmark name, or empty
    // Selects bytes per second, reported in MB/s with higher as better, over CPU time in ns; the
    // target below is in that same unit.
    bool throughput = false;
    double target = -1;
};

// Being a map, this also fixes the row order: by benchmark name, whatever order the file has.
const std::map<std::string, Known>& knownBenchmarks() {
    static const std::map<std::string, Known> known = {
        {"BM_FilteredRecord", {"log: filtered-out record", "BM_BaselineLevelCheck", false, 5}},
        {"BM_TextRecord", {"log: text record, discarded", "BM_BaselineTextLine", false, 400}},
        {"BM_TextRecordWithArguments",
         {"log: text record with arguments", "BM_BaselineTextLine", false, -1}},
        {"BM_JsonRecord", {"log: JSON record, discarded", "BM_BaselineJsonLine", false, 1000}},
        {"BM_ReadEventRequest", {"http: read event request", "BM_BaselineSplitRequest", true, 300}},
    };
    return known;
}

std::string fmt(double v) {
    char buf[32];
    if (v < 0) return "-";
    // Prints 250 as "250", 123.46 as "123.5" and 12.345 as "12.3". Values from 1e5 up are settled
    // first, so the cast to an integer only sees smaller ones.
    if (v >= 1e5 || (v >= 100 && v == static_cast<double>(static_cast<long long>(v)))) {
        std::snprintf(buf, sizeof(buf), "%.0f", v);
    } else if (v >= 100) {
        std::snprintf(buf, sizeof(buf), "%.1f", v);
    } else {
        std::snprintf(buf, sizeof(buf), "%.3g", v);
    }
    return buf;
}

}  // namespace

// Takes a copy because it sorts; an even count averages the middle two, so 4, 1, 3, 2 gives 2.5.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Report::addBenchmarkFile(const std::string& path) {
    std::ifstream in(path);
    // With exceptions turned off, unreadable or malformed input yields a discarded value, so a bad
    // file costs its rows but not the rest of the table.
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.contains("benchmarks")) {
        std::fprintf(stderr, "bench: no benchmark results in %s\n", path.c_str());
        return;
    }
    // Medians when repeated, else the single run.
    std::map<std::string, double> nsPerOp, bytesPerSecond;
    for (const auto& b : doc["benchmarks"]) {
        const std::string type = b.value("run_type", "iteration");
        std::string name = b.value("run_name", b.value("name", ""));
        if (type == "aggregate" && b.value("aggregate_name", "") != "median") continue;
        // A single run counts only while the name has no figure, whereas a median overwrites: runs
        // of 10, 12 and 11 followed by their median store 10, then 11.
        if (type != "aggregate" && nsPerOp.count(name)) continue;
        const std::string unit = b.value("time_unit", "ns");
        // Brings all times to nanoseconds: 2.5 us becomes 2500.
        const double scale = unit == "us" ? 1e3 : unit == "ms" ? 1e6 : unit == "s" ? 1e9 : 1;
        nsPerOp[name] = b.value("cpu_time", 0.0) * scale;
        if (b.contains("bytes_per_second")) bytesPerSecond[name] = b["bytes_per_second"];
    }
    for (const auto& [name, known] : knownBenchmarks()) {
        if (!nsPerOp.count(name)) continue;
        Row row;
        row.figure = known.figure;
        row.target = known.target;
        if (known.throughput) {
            row.value = bytesPerSecond[name] / 1e6;
            row.unit = "MB/s";
            row.higherIsBetter = true;
            // Looked up with count first, as operator[] would insert a 0 where the row should keep
            // -1 for no baseline.
            if (bytesPerSecond.count(known.baseline)) {
                row.baseline = bytesPerSecond[known.baseline] / 1e6;
            }
        } else {
            row.value = nsPerOp[name];
            row.unit = "ns";
            if (nsPerOp.count(known.baseline)) row.baseline = nsPerOp[known.baseline];
        }
        add(row);
    }
}

int Report::print() const {
    int missed = 0;
    std::printf("\n%-40s %12s %12s %8s %-16s %s\n", "figure", "value", "baseline", "ratio",
                "target", "verdict");
    for (const Row& r : rows_) {
        // A missing or zero baseline gives -1, which avoids the division and prints as a dash.
        const double ratio = r.baseline > 0 ? r.value / r.baseline : -1;
        std::string target = "-";
        std::string verdict = "";
        if (r.target >= 0) {
            const double subject = r.targetOnRatio ? ratio : r.value;
            // The bounds differ: reaching a minimum exactly meets it, reaching a maximum exactly
            // misses it. A value of 12 against a baseline of 5 is a ratio of 2.4, which meets "< 3
            // x base".
            const bool met = r.higherIsBetter ? subject >= r.target : subject < r.target;
            target = std::string(r.higherIsBetter ? ">= " : "< ") + fmt(r.target) +
                     (r.targetOnRatio ? " x base" : " " + r.unit);
            // The sign is tested first because a negative subject would otherwise pass any "less
            // than" target.
            verdict = subject < 0 ? "n/a" : met ? "met" : "MISSED";
            if (subject >= 0 && !met) ++missed;
        }
        std::printf("%-40s %12s %12s %8s %-16s %s\n", (r.figure + " (" + r.unit + ")").c_str(),
                    fmt(r.value).c_str(), fmt(r.baseline).c_str(), fmt(ratio).c_str(),
                    target.c_str(), verdict.c_str());
    }
    return missed;
}

}  // namespace benchproc
