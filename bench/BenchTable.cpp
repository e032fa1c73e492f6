/*
 * Prints the benchmark rows as one Markdown table, then the notes of the rows that have one, and
 * supplies the formatting helper that fills the cells. Cell text is printed as it is, so a
 * vertical bar in it would split the column.
 */
#include "BenchTable.h"

#include <cstdarg>
#include <cstdio>
#include <string>

std::string Format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // The measuring pass uses up its argument list, so it works on a copy and the original stays
    // fresh for the writing pass.
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    // A failed or empty format yields an empty string.
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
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
