#include "BenchTable.h"

#include <cstdarg>
#include <cstdio>

std::string Format(const char* format, ...)
{
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    return buffer;
}

int PrintBenchTable(const std::vector<BenchRow>& rows)
{
    int missed = 0;
    std::printf("| Benchmark | Goal | Measured | Ratio | Met |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const BenchRow& row : rows)
    {
        std::printf("| %s | %s | %s | %s | %s |\n", row.benchmark.c_str(), row.goal.c_str(),
                    row.measured.c_str(), row.ratio.empty() ? "-" : row.ratio.c_str(),
                    row.met ? "yes" : "**no**");
        if (!row.met)
            ++missed;
    }
    bool headed = false;
    for (const BenchRow& row : rows)
    {
        if (row.note.empty())
            continue;
        if (!headed)
            std::printf("\nNotes:\n");
        headed = true;
        std::printf("- %s: %s\n", row.benchmark.c_str(), row.note.c_str());
    }
    std::fflush(stdout);
    return missed;
}
