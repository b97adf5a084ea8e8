#ifndef BENCH_BENCHSUPPORT_H
#define BENCH_BENCHSUPPORT_H

/* What the benchmarks that measure us beside a reference share: the closing table of ours over
 * theirs, and generated input documents kept per size. */

#include "Zel/Os/ZelAllocator.h"

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench
{

/* Prints the console report, then for every run with the name segment `ours` (for example
 * "Sha1/Zel/64"), its rate beside that of the run named the same with `reference` in that place
 * ("Sha1/OpenSSL/64"), and ours over theirs: above 1 we are faster. Rates are a counter of the
 * runs, in MB/s for bytes_per_second; aggregates other than mean and median are left out. With
 * repetitions a row "…_best" pairs the fastest repetition of each: on a shared machine a run is
 * only ever slowed by its neighbours, so the best of several is the steadiest figure. */
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    RatioReporter(std::string ours, std::string reference, std::string referenceLabel = "",
                  std::string counter = "bytes_per_second")
        : ours_(std::move(ours)), reference_(std::move(reference)),
          referenceLabel_(referenceLabel.empty() ? reference_ : std::move(referenceLabel)),
          counter_(std::move(counter))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            auto it = run.counters.find(counter_);
            if (run.error_occurred || it == run.counters.end())
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean" &&
                run.aggregate_name != "median")
                continue;
            rates_[run.benchmark_name()] = it->second.value;
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1)
            {
                double& best = rates_[run.benchmark_name() + "_best"];
                best = std::max(best, it->second.value);
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        struct Row
        {
            std::string name;
            double ours, reference;
        };
        std::vector<Row> rows;
        size_t width = 4;
        for (const auto& [name, rate] : rates_)
        {
            std::string other = Counterpart_(name);
            auto found = other.empty() ? rates_.end() : rates_.find(other);
            if (found == rates_.end() || found->second <= 0)
                continue;
            rows.push_back({name, rate, found->second});
            width = std::max(width, name.size());
        }
        bool bytes = counter_ == "bytes_per_second";
        const char* unit = bytes ? " MB/s" : " /s";
        printf("\n%-*s %16s %16s %8s\n", (int)width, "pair", ("ours" + std::string(unit)).c_str(),
               (referenceLabel_ + unit).c_str(), "ratio");
        for (const Row& row : rows)
        {
            if (bytes)
                printf("%-*s %16.1f %16.1f %8.2f\n", (int)width, row.name.c_str(), row.ours / 1e6,
                       row.reference / 1e6, row.ours / row.reference);
            else
                printf("%-*s %16.4g %16.4g %8.2f\n", (int)width, row.name.c_str(), row.ours, row.reference,
                       row.ours / row.reference);
        }
    }

  private:
    /* The name with the segment `ours` replaced by `reference`, "" without that segment. */
    std::string Counterpart_(const std::string& name) const
    {
        for (size_t start = 0; start <= name.size();)
        {
            size_t end = name.find('/', start);
            if (end == std::string::npos)
                end = name.size();
            /* An aggregate's suffix ("_median", "_best") may follow the segment. */
            if (end - start >= ours_.size() && name.compare(start, ours_.size(), ours_) == 0 &&
                (end - start == ours_.size() || name[start + ours_.size()] == '_'))
                return name.substr(0, start) + reference_ + name.substr(start + ours_.size());
            start = end + 1;
        }
        return "";
    }

    std::string ours_, reference_, referenceLabel_, counter_;
    std::map<std::string, double> rates_;
};

/* Runs the registered benchmarks and the ratio table of `ours` against `reference`, with the
 * repetitions of all of them interleaved at random and ten of each unless the command line says
 * otherwise. A neighbour on a shared machine slows whatever runs during its burst: run one side's
 * repetitions after the other's and a burst lands on one side only, which moved ratios near their
 * goal by half; interleaved, both sides share the same moments. */
inline int RunInterleavedRatios(int argc, char** argv, const char* ours, const char* reference,
                                const char* referenceLabel)
{
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char repetitions[] = "--benchmark_repetitions=10";
    // Flags later on the line win, so the caller's own come after these.
    std::vector<char*> args{argv[0], interleave, repetitions};
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    RatioReporter reporter(ours, reference, referenceLabel);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

/* Counts the blocks asked of it (and gives them from malloc), so that a benchmark can print what one
 * run of its work allocates: blocks(work) runs the work once and answers the count. */
class CountingAllocator
{
  public:
    CountingAllocator() { ZelAllocatorConstruct(&base_, Allocate_, Deallocate_, 0xFFFFFFFFu, this); }
    ZelAllocator* get() { return &base_; }

    template <typename Work>
    double blocks(Work&& work)
    {
        uint64_t before = count_;
        work();
        return (double)(count_ - before);
    }

  private:
    static void* Allocate_(ZelAllocator* a, size_t bytes)
    {
        ++static_cast<CountingAllocator*>(a->userData)->count_;
        return malloc(bytes ? bytes : 1);
    }
    static void Deallocate_(ZelAllocator*, void* p, size_t) { free(p); }

    ZelAllocator base_;
    uint64_t count_ = 0;
};

/* Make(size) made once per size and kept for the run, so that ours and the reference parse the
 * same document and its making is not timed. */
template <std::string (*Make)(size_t)>
const std::string& Document(int64_t size)
{
    static std::map<int64_t, std::string> documents;
    auto it = documents.find(size);
    if (it == documents.end())
        it = documents.emplace(size, Make((size_t)size)).first;
    return it->second;
}

} // namespace bench

#endif
