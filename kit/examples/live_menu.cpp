// live_menu.c in C++, over the thin layer rivudezer_kit.hpp: "Lines" is
// counted on a thread and shown when known; "Say hello" writes the file's
// path into RaVedozud.log beside the program.
#include <rivudezer_kit.hpp>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace
{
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
    int32_t code = 0;
    int32_t command = 0;
    if (rivudezer::Kit::HandleCommandLine(code, &command))
    {
        if (command == RVKIT_COMMAND_UNINSTALL && code != 2)
            DeleteFileW(LogPath().c_str()); // the instance has gone: its files may go too
        return code;
    }

    std::atomic<int> counting{0}; // threads still counting: done before the kit goes
    rivudezer::Entry hello = 0;   // the kit's thread alone uses it
    rivudezer::Kit kit(
        [&](rivudezer::Menu& menu, const wchar_t* path) {
            menu.Title(L"Live menu");
            hello = menu.Item(L"Say hello");
            const rivudezer::Entry lines = menu.Item(L"Lines: counting...", false);
            ++counting;
            std::thread([&kit, &counting, lines, file = std::wstring(path)] {
                const std::wstring caption = L"Lines: " + std::to_wstring(CountLines(file));
                kit.Update(lines, caption.c_str(), 1); // RVKIT_E_STALE once that menu has gone
                --counting;
            }).detach();
        },
        [&](rivudezer::Entry entry, const wchar_t* path) {
            FILE* log = entry == hello ? _wfopen(LogPath().c_str(), L"a, ccs=UTF-8") : nullptr;
            if (log != nullptr)
                fwprintf(log, L"hello %ls\n", path), fclose(log);
        });
    if (kit.ClaimInstance() == RVKIT_OK && kit.Start() == RVKIT_OK)
        kit.WaitForStopRequest(); // until --stop
    kit.Stop();
    while (counting > 0)
        Sleep(10);
    return 0;
}
