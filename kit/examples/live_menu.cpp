// live_menu.c in C++, over the thin layer rivudezer_kit.hpp: "Lines" is
// counted on a thread and shown when known; "Say hello" writes the selected
// paths into RaVedozud.log beside the program. Entries carry their own tags;
// no lock, no map, no wait for the counting threads.
#include <rivudezer_kit.hpp>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace
{
enum : rivudezer::Tag
{
    SayHello = 1,
    Lines = 2,
};

std::wstring LogPath()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length < 4 || length >= MAX_PATH)
        return {};
    return std::wstring(path, length - 3) + L"log";
}

long CountLines(const std::wstring& path)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    long lines = 0;
    for (char c; file.get(c);)
        lines += c == '\n';
    return lines;
}
} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    uint32_t code = 0;
    uint32_t installer = 0;
    if (rivudezer::Kit::HandleCommandLine(code, &installer))
    {
        if (installer == RVKIT_INSTALLER_UNINSTALL && code != RVKIT_EXIT_NOT_IN_TIME)
            DeleteFileW(LogPath().c_str()); // the instance has gone: its files may go too
        return static_cast<int>(code);
    }

    // The threads post through the kit's handle, which is refused once the kit has gone.
    auto kit = std::make_shared<RvKit*>(nullptr);
    rivudezer::Kit served(
        [kit](rivudezer::Menu& menu, const rivudezer::Request& request) {
            menu.Title(L"Live menu");
            menu.Item(L"Say hello", SayHello);
            const rivudezer::Entry lines = menu.Item(L"Lines: counting...", Lines, false);
            std::thread([kit, lines, file = request.Path()] {
                const std::wstring caption = L"Lines: " + std::to_wstring(CountLines(file));
                RvKitUpdateEntry(*kit, lines, caption.c_str(), RVKIT_ENTRY_ENABLED,
                                 RVKIT_ENTRY_ENABLED); // refused once that menu has gone
            }).detach();
        },
        [](const rivudezer::Command& command) {
            if (command.GetTag() != SayHello)
                return;
            for (const std::wstring& path : command.MenuRequest().Selection())
                if (FILE* log = _wfopen(LogPath().c_str(), L"a, ccs=UTF-8"))
                    fwprintf(log, L"hello %ls\n", path.c_str()), fclose(log);
        },
        nullptr, nullptr, L"Live menu");
    *kit = served.Handle();
    if (served.ClaimInstance() == RVKIT_OK && served.Start() == RVKIT_OK)
        served.WaitForStopRequest(); // until --stop
    return 0;
}
