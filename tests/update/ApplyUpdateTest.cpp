#include "handler/MenuBuilder.h"
#include "handler/MenuUpdate.h"
#include "platform/XmlError.h"

#include "MenuProbe.h"
#include "UpdateReplies.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class ApplyUpdateTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(BuildMenuFromReplyText(FirstReply().c_str(), host.Get(), First, Last),
                  FirstReplyElements);
    }

    HRESULT Apply(const std::wstring& reply)
    {
        try
        {
            ApplyUpdateReplyText(reply.c_str(), host.Get(), First);
        }
        catch (const XmlError& error)
        {
            return error.Result();
        }
        return S_OK;
    }

    std::wstring CaptionOfB() const { return EntryAt(EntryAt(host.Get(), 1).submenu, 2).caption; }

    TestApartment apartment;
    UniqueMenu host = MakeHostMenu();
};

const wchar_t* const ChangeB = L"<item menuID=\"5\" value=\"changed\" enabled=\"true\"/>";
} // namespace

TEST_F(ApplyUpdateTest, MalformedRepliesRaiseAndKeepWhatWasApplied)
{
    struct Case
    {
        const char* name;
        std::wstring itemsAfterB; // inside <menu menuID="0">, after an item changing B
        HRESULT result;
    };
    const Case cases[] = {
        {"well formed", L"", S_OK},
        {"item without value", L"<item menuID=\"6\" enabled=\"true\"/>", E_POINTER},
        {"item without menuID", L"<item value=\"x\" enabled=\"true\"/>", E_POINTER},
        {"parent without menuID", L"<g><item menuID=\"6\" value=\"x\" enabled=\"true\"/></g>",
         E_POINTER},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ApplyUpdateReplyText(
            L"<LumoMessage><Status>Success</Status><menu menuID=\"0\">"
            L"<item menuID=\"5\" value=\"B\" enabled=\"true\"/></menu></LumoMessage>",
            host.Get(), First);
        const std::wstring reply = std::wstring(L"<LumoMessage><Status>Success</Status>") +
                                   L"<menu menuID=\"0\">" + ChangeB + c.itemsAfterB +
                                   L"</menu></LumoMessage>";
        EXPECT_EQ(Apply(reply), c.result);
        EXPECT_EQ(CaptionOfB(), L"changed");
    }
}

TEST_F(ApplyUpdateTest, RepliesWithoutDocumentOrStatusRaiseEPointer)
{
    const std::wstring before = DescribeMenu(host.Get());
    EXPECT_EQ(Apply(L"<LumoMessage><Status>Success</Status>"), E_POINTER);
    EXPECT_EQ(Apply(L""), E_POINTER);
    EXPECT_EQ(Apply(L"<LumoMessage><menu menuID=\"0\">" + std::wstring(ChangeB) +
                    L"</menu></LumoMessage>"),
              E_POINTER);
    EXPECT_EQ(DescribeMenu(host.Get()), before);
}

TEST_F(ApplyUpdateTest, MenuWithoutTheCompanionsEntryChangesNothing)
{
    UniqueMenu other = MakeHostMenu();
    const std::wstring before = DescribeMenu(other.Get());
    ApplyUpdateReplyText((L"<LumoMessage><Status>Success</Status><menu menuID=\"0\">" +
                          std::wstring(ChangeB) + L"</menu></LumoMessage>")
                             .c_str(),
                         other.Get(), First);
    EXPECT_EQ(DescribeMenu(other.Get()), before);
}
