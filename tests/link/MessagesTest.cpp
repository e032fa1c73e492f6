/*
 * Compares the XML of menu and command requests with literal text, so a change in a tag, in how
 * the path is written or in the number format fails here.
 */
#include "link/Messages.h"

#include <gtest/gtest.h>

TEST(Messages, MenuRequestCarriesThePathUnchanged)
{
    EXPECT_EQ(MenuRequest(L"C:\\a & b\\<x>.txt"),
              L"<LumoClientMessage><Command>GetMenu</Command><File>C:\\a & b\\<x>.txt</File>"
              L"</LumoClientMessage>");
}

TEST(Messages, FixedPiecesOfTheMenuRequestAre78Units)
{
    // The tags take 19 + 9 + 10 + 6 + 7 + 20 units and GetMenu takes 7.
    EXPECT_EQ(MenuRequest(L"").size(), 78u);
}

TEST(Messages, CommandRequestWritesTheOffsetInDecimal)
{
    const struct
    {
        unsigned offset;
        const wchar_t* digits;
    } cases[] = {{0, L"0"}, {3, L"3"}, {12, L"12"}, {26, L"26"}, {65535, L"65535"}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(CommandRequest(c.offset), std::wstring(L"<LumoClientMessage><Command>") +
                                                c.digits + L"</Command></LumoClientMessage>");
    }
}
