#pragma once

// The one table the benchmark prints: a row per goal, with what was measured,
// the ratio the goal is stated in and whether it was met.

#include <string>
#include <vector>

struct BenchRow
{
    std::string benchmark;
    std::string goal;
    std::string measured;
    std::string ratio; // empty when the goal is not a ratio
    bool met = false;
    std::string note; // why a goal is missed, or how the figure was taken
};

// Prints the rows as a Markdown table, notes below it; returns the number of
// rows whose goal was not met.
int PrintBenchTable(const std::vector<BenchRow>& rows);

// printf into a std::string.
std::string Format(const char* format, ...);
