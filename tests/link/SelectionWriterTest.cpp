#include "link/SelectionWriter.h"
#include "platform/SharedSection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The selection as a companion reads it: up to the limits in the host's
// order, what did not fit counted, the conversation last.

namespace
{
struct Read
{
    LONG layout;
    LONG conversation;
    LONG count;
    LONG omitted;
    std::vector<std::wstring> paths;
};

Read ReadSelection(const SharedSection& section)
{
    const auto* header = section.As<SelectionHeader>();
    Read read{header->layout, header->conversation, header->count, header->omitted, {}};
    const wchar_t* text = reinterpret_cast<const wchar_t*>(header + 1);
    for (LONG at = 0; at < header->units;)
    {
        read.paths.emplace_back(text + at);
        at += static_cast<LONG>(read.paths.back().size()) + 1;
    }
    return read;
}
} // namespace

TEST(SelectionWriter, GivesTheSelectionUpToItsLimitsAndCountsWhatItLeftOut)
{
    SelectionWriter writer;
    const SharedSection section(SelectionSectionName, SelectionSectionBytes);
    ASSERT_TRUE(section);

    std::vector<std::wstring> many;
    for (int i = 0; i < SelectionPathLimit + 5; ++i)
        many.push_back(L"C:\\files\\" + std::to_wstring(i) + L".txt");
    const std::wstring half(SelectionTextUnits / 2, L'h');
    const struct
    {
        const char* name;
        std::vector<std::wstring> paths;
        size_t given;
    } cases[] = {
        {"three", {L"C:\\a.txt", L"C:\\R&D\\b c.txt", L"D:\\z"}, 3},
        {"more paths than the limit", many, SelectionPathLimit},
        // The second no longer fits with its zero; the small one after it
        // is left out with it, so that what is given is the head of the
        // selection.
        {"more text than the limit", {half, half, L"C:\\small"}, 1},
        {"none", {}, 0},
    };
    LONG conversation = 40;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writer.Write(c.paths, ++conversation));
        const Read read = ReadSelection(section);
        EXPECT_EQ(read.layout, SelectionLayout);
        EXPECT_EQ(read.conversation, conversation);
        EXPECT_EQ(read.count, static_cast<LONG>(c.given));
        EXPECT_EQ(read.omitted, static_cast<LONG>(c.paths.size() - c.given));
        EXPECT_EQ(read.paths,
                  std::vector<std::wstring>(c.paths.begin(), c.paths.begin() + c.given));
    }
}
