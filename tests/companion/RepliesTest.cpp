// The companion's replies as the handler gets them: the real RaVedozud.exe,
// built on the kit, answers through the sections, and its first reply is read
// back through the handler's own menu builder on a real menu, so that the
// numbering both sides rely on (the offsets the companion's log and actions
// name) is checked against the code that Explorer runs. Then the handler's
// request texts as the kit reads them for the companion.

#include "RunningCompanion.h"

#include "handler/MenuBuilder.h"
#include "kit/KitText.h"
#include "link/DesktopChannel.h"
#include "link/Messages.h"
#include "platform/Raii.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The example tree: A; a separator; B holding C and D; E.
const wchar_t* const ExampleDefinition = L"title \"Top & <more>\"\n"
                                         L"files *\n"
                                         L"item \"A\" copy-path\n"
                                         L"separator\n"
                                         L"submenu \"B\"\n"
                                         L"item \"C\" run \"no-such-program.exe\"\n"
                                         L"item \"D \"\"quoted\"\"\" size\n"
                                         L"end\n"
                                         L"item \"E\" sha256\n";

std::wstring WaitForReplyText(DesktopChannel& channel, double seconds = 10)
{
    if (channel.WaitForReply(ReplyClosingTag, seconds) != 0)
        return {};
    UniqueBstr text(channel.ReadReply());
    return text.Text();
}

std::wstring Caption(HMENU menu, UINT id)
{
    wchar_t text[256] = {};
    GetMenuStringW(menu, id, text, 256, MF_BYCOMMAND);
    return text;
}

UINT State(HMENU menu, UINT id)
{
    MENUITEMINFOW info{};
    // GetMenuItemInfoW needs cbSize filled in. Should it not find the id, the zeroed struct gives
    // state 0.
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STATE;
    GetMenuItemInfoW(menu, id, FALSE, &info);
    return info.fState;
}
} // namespace

TEST(CompanionReplies, TheHandlerNumbersTheMenuAsTheCompanionsCommandsDo)
{
    const ComApartment com;
    DesktopChannel channel;
    RunningCompanion companion(L"replies-numbers", ExampleDefinition);
    const std::wstring file = companion.Dir() + L"f.bin";
    WriteTextFile(file, L"abc");
    ASSERT_TRUE(companion.Start());

    channel.Send(MenuRequest(file.c_str()).c_str());
    const std::wstring reply = WaitForReplyText(channel);
    // Live entries are grayed with a "working" caption until their value is
    // known; captions are escaped.
    EXPECT_EQ(reply, L"<LumoMessage><Status>Success</Status>"
                     L"<menubar value=\"Top &amp; &lt;more&gt;\" enabled=\"true\">"
                     L"<item value=\"A\" enabled=\"true\"/>"
                     L"<separator value=\"\" enabled=\"true\"/>"
                     L"<item value=\"B\" enabled=\"true\">"
                     L"<item value=\"C\" enabled=\"true\"/>"
                     L"<item value=\"D &quot;quoted&quot;: working...\" enabled=\"false\"/>"
                     L"</item>"
                     L"<item value=\"E: working...\" enabled=\"false\"/>"
                     L"</menubar></LumoMessage>");

    UniqueMenu host(CreatePopupMenu());
    const UINT first = 100;
    ASSERT_EQ(BuildMenuFromReplyText(reply.c_str(), host.Get(), first, 0x7FFF), 7u);
    const wchar_t* captions[] = {
        L"Top & <more>", L"A", nullptr, L"B", L"C", L"D \"quoted\": working...", L"E: working..."};
    for (UINT offset = 0; offset < 7; ++offset)
    {
        if (captions[offset] == nullptr)
            continue; // the separator
        EXPECT_EQ(Caption(host.Get(), first + offset), captions[offset]) << offset;
    }
    EXPECT_EQ(State(host.Get(), first + 5) & MFS_GRAYED, static_cast<UINT>(MFS_GRAYED));
    EXPECT_EQ(State(host.Get(), first + 1) & MFS_GRAYED, 0u);
    channel.Acknowledge();

    // The handler's offsets name the same entries in the companion's commands.
    channel.Send(CommandRequest(4).c_str());
    EXPECT_TRUE(companion.WaitForLog(L"command 4 \"C\": could not start", 5000)) << companion.Log();
    EXPECT_TRUE(companion.WaitForLog(L" 5 \"D \"quoted\": 3 bytes\"", 5000)) << companion.Log();
    channel.Send(CommandRequest(5).c_str());
    EXPECT_TRUE(companion.WaitForLog(L"command 5 \"D \"quoted\"\": ", 5000)) << companion.Log();
    channel.Send(CommandRequest(1).c_str());
    EXPECT_TRUE(companion.WaitForLog(L"command 1 \"A\": ", 5000)) << companion.Log();
}

TEST(CompanionReplies, UpdatesNameEntriesAndTheirOwnersInHexadecimal)
{
    std::wstring definition = L"title \"T\"\nfiles *\n";
    for (int i = 1; i <= 30; ++i)
        definition += L"item \"I" + std::to_wstring(i) + L"\" size\n";
    definition += L"submenu \"S\"\nitem \"In\" size\nend\n";
    DesktopChannel channel;
    RunningCompanion companion(L"replies-hex", definition.c_str());
    const std::wstring file = companion.Dir() + L"f.txt";
    WriteTextFile(file, L"hello");
    ASSERT_TRUE(companion.Start());

    channel.Send(MenuRequest(file.c_str()).c_str());
    ASSERT_NE(WaitForReplyText(channel), L"");
    channel.Acknowledge();
    // Offset 26 is "1a"; "In" is offset 32 (0x20) in the submenu owned by
    // offset 31 (0x1f).
    std::wstring updates;
    for (int i = 0; i < 10 && (updates.find(L"menuID=\"1a\"") == std::wstring::npos ||
                               updates.find(L"menuID=\"20\"") == std::wstring::npos);
         ++i)
    {
        updates += WaitForReplyText(channel, 5);
        channel.Acknowledge();
    }
    EXPECT_NE(updates.find(L"<item menuID=\"1a\" value=\"I26: 5 bytes\" enabled=\"true\"/>"),
              std::wstring::npos)
        << updates;
    EXPECT_NE(updates.find(L"<submenu menuID=\"1f\"><item menuID=\"20\" value=\"In: 5 bytes\" "
                           L"enabled=\"true\"/></submenu>"),
              std::wstring::npos)
        << updates;
}

TEST(CompanionReplies, AFileNoSectionMatchesGetsTheTopEntryAloneGrayed)
{
    DesktopChannel channel;
    RunningCompanion companion(L"replies-empty", L"title \"T\"\nfiles .txt\nitem \"A\" size\n");
    ASSERT_TRUE(companion.Start());
    channel.Send(MenuRequest(L"C:\\f.bin").c_str());
    EXPECT_EQ(WaitForReplyText(channel),
              L"<LumoMessage><Status>Success</Status><menubar value=\"T\" "
              L"enabled=\"false\"/></LumoMessage>");
}

TEST(CompanionReplies, AStatusOfItsOwnIsEscapedAndCaptionsLoseControlCharacters)
{
    DesktopChannel channel;
    RunningCompanion companion(L"replies-status", L"title \"T\"\nfiles *\na<b&c \"x\"\n");
    ASSERT_TRUE(companion.Start());
    channel.Send(MenuRequest(L"C:\\x.txt").c_str());
    const std::wstring status = WaitForReplyText(channel);
    EXPECT_NE(status.find(L"<Status>RaVedozud: RaVedozud.menu line 3: unknown keyword "
                          L"&apos;a&lt;b&amp;c&apos;"),
              std::wstring::npos)
        << status;
    channel.Acknowledge();
    // The same request again: without the handler's turn section, which this
    // process does not open, the kit sees it as new only once it has seen the
    // acknowledgement in between.
    Sleep(100);

    companion.WriteDefinition(L"title \"tab\there\x01\"\nfiles *\nitem \"A\x1f B\" copy-path\n");
    channel.Send(MenuRequest(L"C:\\x.txt").c_str());
    const std::wstring reply = WaitForReplyText(channel);
    EXPECT_NE(reply.find(L"<menubar value=\"tab&#9;here\" enabled=\"true\">"
                         L"<item value=\"A B\" enabled=\"true\"/>"),
              std::wstring::npos)
        << reply;
}

using rvkit::KitRequest;
using rvkit::ParseKitRequest;

TEST(RequestTexts, TheKitReadsEveryRequestOfTheHandler)
{
    struct Case
    {
        std::wstring text;
        KitRequest::Kind kind;
        std::wstring path;
        unsigned offset;
    };
    const std::wstring menuPrefix = L"<LumoClientMessage><Command>GetMenu</Command><File>";
    const std::wstring menuSuffix = L"</File></LumoClientMessage>";
    const Case cases[] = {
        {L"", KitRequest::Kind::Empty, L"", 0},
        {L"ACK", KitRequest::Kind::Acknowledgement, L"", 0},
        {L"ack", KitRequest::Kind::Acknowledgement, L"", 0},
        {menuPrefix + L"C:\\a & b\\<x>.txt" + menuSuffix, KitRequest::Kind::Menu,
         L"C:\\a & b\\<x>.txt", 0},
        {menuPrefix + menuSuffix, KitRequest::Kind::Menu, L"", 0},
        {L"<LumoClientMessage><Command>0</Command></LumoClientMessage>", KitRequest::Kind::Command,
         L"", 0},
        {L"<LumoClientMessage><Command>12</Command></LumoClientMessage>", KitRequest::Kind::Command,
         L"", 12},
        {L"<LumoClientMessage><Command>65535</Command></LumoClientMessage>",
         KitRequest::Kind::Command, L"", 65535},
        {L"<LumoClientMessage><Command>65536</Command></LumoClientMessage>",
         KitRequest::Kind::Unknown, L"", 0},
        {L"<LumoClientMessage><Command>-1</Command></LumoClientMessage>", KitRequest::Kind::Unknown,
         L"", 0},
        {L"<LumoClientMessage><Command></Command></LumoClientMessage>", KitRequest::Kind::Unknown,
         L"", 0},
        {L"<LumoClientMessage><Command>Unload</Command></LumoClientMessage>",
         KitRequest::Kind::Unload, L"", 0},
        {L"<LumoClientMessage><Command>GetMenu</Command><File>C:\\x", KitRequest::Kind::Unknown,
         L"", 0},
        {L"hello", KitRequest::Kind::Unknown, L"", 0},
    };
    for (const Case& c : cases)
    {
        KitRequest request = ParseKitRequest(c.text);
        EXPECT_EQ(request.kind, c.kind) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.offset, c.offset);
    }
}

TEST(RequestTexts, AMenuRequestCutAtTheSectionSizeIsRecognised)
{
    // 78 fixed units leave 1202 for the path; one more and the request is cut.
    const std::wstring path = L"C:\\" + std::wstring(1200, L'p');
    std::wstring request = L"<LumoClientMessage><Command>GetMenu</Command><File>" + path +
                           L"</File></LumoClientMessage>";
    request.resize(1280);
    EXPECT_EQ(ParseKitRequest(request).kind, KitRequest::Kind::TruncatedMenu);

    const std::wstring fits = L"C:\\" + std::wstring(1199, L'p');
    const KitRequest parsed =
        ParseKitRequest(L"<LumoClientMessage><Command>GetMenu</Command><File>" + fits +
                        L"</File></LumoClientMessage>");
    EXPECT_EQ(parsed.kind, KitRequest::Kind::Menu);
    EXPECT_EQ(parsed.path, fits);
}
