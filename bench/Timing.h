/*
 * Turns performance counter readings into milliseconds and reduces a series of samples to order
 * statistics.
 */
#pragma once

// Wall-clock timing for the benchmarks: the performance counter, and the
// summary figures of a series of samples.

#include <windows.h>

#include <algorithm>
#include <vector>

inline double NowMs()
{
    // The counter's frequency is fixed while the system runs, so one query on the first call
    // serves every later one.
    static const double ticksPerMs = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / ticksPerMs;
}

struct SampleSummary
{
    double median = 0;
    double minimum = 0;
    double maximum = 0;
    double p90 = 0;
    size_t count = 0;
};

// Sorts its own copy, so the caller's order survives; an empty series returns early with every
// figure zero.
inline SampleSummary Summarize(std::vector<double> samples)
{
    SampleSummary summary;
    if (samples.empty())
        return summary;
    std::sort(samples.begin(), samples.end());
    summary.count = samples.size();
    summary.minimum = samples.front();
    summary.maximum = samples.back();
    const size_t middle = samples.size() / 2;
    summary.median =
        samples.size() % 2 != 0 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
    // Twenty samples give index 18, the second largest; ten give index 9, the maximum.
    summary.p90 = samples[std::min(samples.size() - 1, samples.size() * 9 / 10)];
    return summary;
}
