// A companion on the companion kit for the benchmark's rows of the kit's
// fast path: it serves a menu of two entries, "Live N" and "Run", posts an
// update of the live entry the moment the benchmark asks for one, and notes
// when each command reaches its command callback (bench/KitProbe.h). The
// benchmark copies it beside nothing, under the companion's file name, so
// that the handler finds it running.
//
//   kit_probe_companion --parent PID
//
// It serves until the parent process ends.

#include "KitProbe.h"
#include "kit/include/rivudezer_kit.h"
#include "platform/Raii.h"
#include "platform/SharedSection.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>

namespace
{
void DestroyKit(RvKit* kit) noexcept
{
    RvKitDestroy(kit);
}
using UniqueKit = UniqueResource<NullIsNoneTraits<RvKit*, DestroyKit>>;

LONG64 Ticks()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

struct Probe
{
    KitProbe* shared = nullptr;
    HANDLE commanded = nullptr;
    // The live entry of the latest menu; 0 before the first.
    std::atomic<RvKitEntry> live{0};
};

void RVKIT_CALL OnMenu(RvKitMenu* menu, const RvKitRequest*, void* context)
{
    Probe& probe = *static_cast<Probe*>(context);
    RvKitMenuSetTitle(menu, KitProbeTitle);
    wchar_t caption[32];
    swprintf(caption, 32, KitProbeLiveCaptionFormat, 0L);
    RvKitEntry live = 0;
    if (RvKitMenuAddItem(menu, RVKIT_TOP, caption, RVKIT_ENTRY_ENABLED, KitProbeLiveTag, &live) ==
        RVKIT_OK)
        probe.live.store(live);
    RvKitMenuAddItem(menu, RVKIT_TOP, KitProbeCommandCaption, RVKIT_ENTRY_ENABLED,
                     KitProbeCommandTag, nullptr);
    InterlockedIncrement(&probe.shared->menus);
}

void RVKIT_CALL OnCommand(const RvKitCommand* command, void* context)
{
    const LONG64 ticks = Ticks();
    Probe& probe = *static_cast<Probe*>(context);
    uintptr_t tag = 0;
    RvKitCommandGetTag(command, &tag);
    InterlockedExchange64(&probe.shared->commandTicks, ticks);
    InterlockedExchange64(&probe.shared->commandTag, static_cast<LONG64>(tag));
    InterlockedIncrement(&probe.shared->commands);
    SetEvent(probe.commanded);
}

void Post(RvKit* kit, Probe& probe)
{
    const LONG serial = InterlockedCompareExchange(&probe.shared->postSerial, 0, 0);
    wchar_t caption[32];
    swprintf(caption, 32, KitProbeLiveCaptionFormat, static_cast<long>(serial));
    InterlockedExchange64(&probe.shared->postedTicks, Ticks());
    InterlockedExchange(&probe.shared->postedSerial, serial);
    if (RvKitUpdateEntry(kit, probe.live.load(), caption, 0, 0) != RVKIT_OK)
        InterlockedIncrement(&probe.shared->refusedPosts);
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    DWORD parentId = 0;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::wstring(argv[i]) == L"--parent")
            parentId = static_cast<DWORD>(wcstoul(argv[i + 1], nullptr, 10));
    }
    const UniqueHandle parent(OpenProcess(SYNCHRONIZE, FALSE, parentId));
    const SharedSection section(KitProbeSectionName, sizeof(KitProbe));
    const UniqueHandle post(CreateEventW(nullptr, FALSE, FALSE, KitProbePostEventName));
    const UniqueHandle commanded(CreateEventW(nullptr, FALSE, FALSE, KitProbeCommandEventName));
    if (!parent || !section || !post || !commanded)
    {
        std::fprintf(stderr, "kit_probe_companion: no parent, section or events\n");
        return 2;
    }

    Probe probe;
    probe.shared = section.As<KitProbe>();
    probe.commanded = commanded.Get();
    RvKitOptions options{};
    options.size = sizeof(options);
    options.onMenu = OnMenu;
    options.onCommand = OnCommand;
    options.context = &probe;
    UniqueKit kit;
    if (RvKitCreate(&options, kit.Put()) != RVKIT_OK || RvKitStart(kit.Get()) != RVKIT_OK)
    {
        std::fprintf(stderr, "kit_probe_companion: the kit does not start\n");
        return 2;
    }
    InterlockedExchange(&probe.shared->serving, 1);

    const HANDLE waited[] = {parent.Get(), post.Get()};
    while (WaitForMultipleObjects(2, waited, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
        Post(kit.Get(), probe);

    InterlockedExchange(&probe.shared->serving, 0);
    kit.Reset();
    return 0;
}
