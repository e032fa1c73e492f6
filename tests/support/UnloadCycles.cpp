#include "support/UnloadCycles.h"

#include "support/ReplyText.h"
#include "support/WaitUntil.h"

#include <objbase.h>

namespace
{
constexpr UINT FirstCommandId = 100;
constexpr UINT LastCommandId = 0x7FFF;
// Menubar (offset 0) { Open with (1), Convert (2) { To text (3) }, Share (4) }.
constexpr UINT InvokedOffset = 1;
constexpr UINT UpdatedOffset = 4;
constexpr DWORD UpdateTimeoutMs = 5000;
constexpr DWORD UnloadTimeoutMs = 5000;

std::wstring MenuReply()
{
    return ReplyText(L"Success",
                     MenuElement(L"menubar", L"Tools", L"true",
                                 MenuElement(L"item", L"Open with", L"true") +
                                     MenuElement(L"item", L"Convert", L"true",
                                                 MenuElement(L"item", L"To text", L"true")) +
                                     MenuElement(L"item", L"Share", L"true")));
}

// Two updates of the same entry, applied in turn, so that every cycle's
// update changes what the menu shows.
std::wstring UpdateCaption(unsigned variant)
{
    return variant % 2 == 0 ? L"Share (2 waiting)" : L"Share (none waiting)";
}

std::wstring UpdateReply(unsigned variant)
{
    return ReplyText(L"Success",
                     UpdateGroupElement(L"0", UpdatedItemElement(std::to_wstring(UpdatedOffset),
                                                                 UpdateCaption(variant), L"true")));
}

// A first reply the builder rejects by throwing on the host's thread: an
// entry of its menubar lacks its caption.
std::wstring DamagedReply()
{
    return ReplyText(L"Success", L"<menubar value=\"M\" enabled=\"true\"><item enabled=\"true\"/>"
                                 L"</menubar>");
}

bool IsMenuRequest(const std::wstring& request)
{
    return request.find(L"<Command>GetMenu</Command>") != std::wstring::npos;
}
} // namespace

UnloadCycles::UnloadCycles(InstalledServer& installedServer, PeerSections& companionPeer,
                           CycleReply cycleReply)
    : server(installedServer), peer(companionPeer), reply(cycleReply),
      companion([this] { Companion(); })
{
    if (!server.Failure().empty())
        return;
    // The server's own hold, and COM's, if handlers were made through COM
    // before.
    server.Unload(UnloadTimeoutMs);
    ready = LetComUnload();
}

UnloadCycles::~UnloadCycles()
{
    stop.store(true);
    companion.join();
}

void UnloadCycles::Companion()
{
    const std::wstring menuReply = reply == CycleReply::Menu ? MenuReply() : DamagedReply();
    const std::wstring updates[2] = {UpdateReply(0), UpdateReply(1)};
    while (!stop.load())
    {
        const int current = phase.load();
        if (current == 1 && peer.ReceiveUnits()[0] == L'\0' && IsMenuRequest(peer.Request()))
        {
            peer.WriteReply(menuReply);
            // A damaged reply starts no updates.
            phase.store(reply == CycleReply::Menu ? 2 : 0);
        }
        else if (current == 2 && peer.ReceiveUnits()[0] == L'\0' && !IsMenuRequest(peer.Request()))
        {
            // The first reply has been taken and acknowledged: the update
            // thread finds this one as it starts or at its next look.
            peer.WriteReply(updates[variant.load() % 2]);
            phase.store(0);
        }
        Sleep(1);
    }
}

bool UnloadCycles::AllRan() const
{
    const unsigned cycles = tally.cycles;
    const bool menuRan =
        reply == CycleReply::Damaged || (tally.updated == cycles && tally.invoked == cycles);
    return tally.built == cycles && menuRan && tally.unloaded == cycles && tally.failures == 0;
}

void UnloadCycles::Run(unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        RunOne();
}

void UnloadCycles::RunOne()
{
    const unsigned cycleVariant = index++;
    ++tally.cycles;
    peer.ClearReceive();
    peer.ClearSend();
    variant.store(cycleVariant);
    phase.store(1);
    RightClick(cycleVariant);
    phase.store(0);
    Unload();
}

void UnloadCycles::RightClick(unsigned which)
{
    ComPtr<IContextMenu> handler = server.NewHandlerThroughCom();
    if (!handler)
    {
        ++tally.failures;
        return;
    }
    UniqueMenu menu(CreatePopupMenu());
    AppendMenuW(menu.Get(), MF_STRING, 1, L"Open");
    const HRESULT built =
        handler->QueryContextMenu(menu.Get(), 0, FirstCommandId, LastCommandId, CMF_EXPLORE);
    // Five elements of the companion's menu; nothing for a damaged reply.
    const int expected = reply == CycleReply::Menu ? 5 : 0;
    if (SUCCEEDED(built) && HRESULT_CODE(built) == expected)
        ++tally.built;
    if (reply == CycleReply::Damaged)
        return;

    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof(info);
    info.lpVerb = MAKEINTRESOURCEA(InvokedOffset);
    info.nShow = SW_SHOWNORMAL;
    if (handler->InvokeCommand(&info) == S_OK)
        ++tally.invoked;

    const std::wstring caption = UpdateCaption(which);
    if (WaitUntil(
            [&] {
                wchar_t shown[64] = {};
                return GetMenuStringW(menu.Get(), FirstCommandId + UpdatedOffset, shown, 64,
                                      MF_BYCOMMAND) > 0 &&
                       caption == shown;
            },
            UpdateTimeoutMs, 1))
        ++tally.updated;
}

void UnloadCycles::Unload()
{
    if (LetComUnload())
        ++tally.unloaded;
}

bool UnloadCycles::LetComUnload()
{
    // No handler is left; COM asks the DLL whether it may go and unloads it.
    // The update thread, which holds its own reference until its very last
    // instruction, may still be leaving.
    CoFreeUnusedLibrariesEx(0, 0);
    return WaitUntil([this] { return GetModuleHandleW(server.DllPath().c_str()) == nullptr; },
                     UnloadTimeoutMs, 1);
}
