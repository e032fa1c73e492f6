/*
 * Checks the conversion of a reply's menuID text into a numeric offset, including signs, prefixes,
 * trailing characters and overflow.
 */
#include "handler/MenuUpdate.h"

#include <gtest/gtest.h>

#include <climits>

TEST(CommandOffset, ReadsHexadecimalAsWcstolDoes)
{
    struct Case
    {
        const wchar_t* text;
        long offset;
    };
    // "1A" is 1 * 16 + 10 = 26. Reading stops at the first character that is no digit, and values
    // beyond a long are clamped.
    const Case cases[] = {
        {L"1A", 26},
        {L"1a", 26},
        {L"0x1a", 26},
        {L"0X1A", 26},
        {L"  1a", 26},
        {L"\t\n 1a", 26},
        {L"+1a", 26},
        {L"-1a", -26},
        {L"-0x1A", -26},
        {L"1az", 26},
        {L"1 2", 1},
        {L"0", 0},
        {L"", 0},
        {L"zz", 0},
        {L"0x", 0},
        {L"-", 0},
        {L"7fffffff", LONG_MAX},
        {L"80000000", LONG_MAX},
        {L"ffffffffff", LONG_MAX},
        {L"-80000000", LONG_MIN},
        {L"-80000001", LONG_MIN},
        {L"-ffffffffff", LONG_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseCommandOffset(c.text), c.offset) << testing::PrintToString(c.text);
    // Null counts as 0, like text without digits.
    EXPECT_EQ(ParseCommandOffset(nullptr), 0);
}
