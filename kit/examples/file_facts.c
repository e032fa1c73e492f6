/* A companion a vendor writes on the kit: for the file right-clicked, its size
 * and its SHA-256 (filled in with progress, for files up to 1 GB), "Open in
 * Notepad" and "Copy path". The kit does the rest: it numbers and escapes the
 * menu, remembers which entry is which (each carries its own tag), refuses a
 * post once its menu has gone (so a worker just stops), and needs no lock and
 * no thread of the program's own for the instance.
 *
 * 40 lines deal with the link: those that name a call, type or constant of
 * the kit, set its options or post through Show. The rest is the program's
 * own work: the file's size and checksum, the clipboard, Notepad. */
#include <rivudezer_kit.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum
{
    OPEN_IN_NOTEPAD = 1,
    COPY_PATH,
    FILE_SIZE,
    FILE_SHA256
};
#define LIMIT (1LL << 30) /* the 1 GB rule: no checksum for larger files */

static RvKit* kit;

typedef struct
{
    RvKitEntry size, sha256;
    wchar_t path[1300];
} Facts;

/* Posts a caption; 0 once the menu or the kit has gone: stop working for it. */
static int Show(RvKitEntry entry, const wchar_t* caption, int enabled)
{
    return RvKitUpdateEntry(kit, entry, caption, enabled ? RVKIT_ENTRY_ENABLED : 0,
                            RVKIT_ENTRY_ENABLED) == RVKIT_OK;
}

/* The checksum in hexadecimal into hex (65 units); progress shown as it goes.
 * The platform's CryptoAPI, in advapi32, which every Windows toolchain links
 * by default. */
static int Sha256(HANDLE file, LONGLONG size, RvKitEntry entry, wchar_t* hex)
{
    unsigned char* block = malloc(1 << 20);
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    unsigned char digest[32];
    DWORD length = sizeof digest, got = 0;
    LONGLONG done = 0;
    int ok = 0, shown = -1, i;
    if (block == NULL ||
        !CryptAcquireContextW(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
    {
        free(block);
        return 0;
    }
    if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash))
    {
        ok = 1;
        while (ok && ReadFile(file, block, 1 << 20, &got, NULL) && got > 0)
        {
            int percent = (int)(100 * (done += got) / (size > 0 ? size : 1));
            wchar_t caption[32];
            ok = CryptHashData(hash, block, got, 0) != 0;
            swprintf(caption, 32, L"SHA-256: %d%%", percent);
            if (ok && percent / 10 != shown / 10 && percent < 100)
                ok = Show(entry, caption, 0), shown = percent;
        }
        ok = ok && CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) && length == 32;
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    free(block);
    for (i = 0; ok && i < 32; ++i)
        swprintf(hex + 2 * i, 3, L"%02x", digest[i]);
    return ok;
}

static DWORD WINAPI WorkOut(void* parameter)
{
    Facts* facts = parameter;
    wchar_t caption[100], hex[65] = L"";
    LARGE_INTEGER size = {0};
    HANDLE file = CreateFileW(facts->path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    int ok = file != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &size);
    swprintf(caption, 100, ok ? L"Size: %lld bytes" : L"Size: unknown", size.QuadPart);
    if (Show(facts->size, caption, ok))
    {
        if (ok && size.QuadPart > LIMIT)
            Show(facts->sha256, L"SHA-256: over 1 GB, not worked out", 0);
        else if (ok && Sha256(file, size.QuadPart, facts->sha256, hex))
            swprintf(caption, 100, L"SHA-256: %.16ls...", hex), Show(facts->sha256, caption, 1);
        else
            Show(facts->sha256, L"SHA-256: unknown", 0);
    }
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    free(facts);
    return 0;
}

static void RVKIT_CALL OnMenu(RvKitMenu* menu, const RvKitRequest* request, void* context)
{
    const wchar_t* path = L"";
    Facts* facts = calloc(1, sizeof *facts);
    HANDLE worker = NULL;
    RvKitEntry notepad = 0;
    (void)context;
    RvKitRequestGetPath(request, &path);
    RvKitMenuSetTitle(menu, L"File facts");
    RvKitMenuAddItem(menu, RVKIT_TOP, L"Open in &Notepad", RVKIT_ENTRY_ENABLED, OPEN_IN_NOTEPAD,
                     &notepad);
    RvKitMenuSetIcon(menu, notepad, L"C:\\windows\\notepad.exe", 0);
    RvKitMenuAddItem(menu, RVKIT_TOP, L"Copy &path", RVKIT_ENTRY_ENABLED, COPY_PATH, NULL);
    RvKitMenuAddSeparator(menu, RVKIT_TOP);
    if (facts != NULL && wcslen(path) < 1300 &&
        RvKitMenuAddItem(menu, RVKIT_TOP, L"Size: ...", 0, FILE_SIZE, &facts->size) == RVKIT_OK &&
        RvKitMenuAddItem(menu, RVKIT_TOP, L"SHA-256: ...", 0, FILE_SHA256, &facts->sha256) ==
            RVKIT_OK)
    {
        wcscpy(facts->path, path);
        worker = CreateThread(NULL, 0, WorkOut, facts, 0, NULL);
    }
    if (worker != NULL)
        CloseHandle(worker);
    else
        free(facts);
}

static void CopyToClipboard(const wchar_t* text)
{
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void* target = memory != NULL ? GlobalLock(memory) : NULL;
    if (target == NULL)
    {
        if (memory != NULL)
            GlobalFree(memory);
        return;
    }
    memcpy(target, text, bytes);
    GlobalUnlock(memory);
    if (OpenClipboard(NULL) && EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, memory))
        memory = NULL; /* the clipboard's now */
    CloseClipboard();
    if (memory != NULL)
        GlobalFree(memory);
}

static void RVKIT_CALL OnCommand(const RvKitCommand* command, void* context)
{
    uintptr_t tag = 0;
    const RvKitRequest* request = NULL;
    const wchar_t* path = L"";
    (void)context;
    RvKitCommandGetTag(command, &tag);
    RvKitCommandGetRequest(command, &request);
    RvKitRequestGetPath(request, &path);
    if (tag == COPY_PATH)
        CopyToClipboard(path);
    else if (tag == OPEN_IN_NOTEPAD)
    {
        wchar_t line[1400];
        STARTUPINFOW startup = {0};
        PROCESS_INFORMATION process;
        startup.cb = sizeof startup;
        swprintf(line, 1400, L"notepad.exe \"%ls\"", path);
        if (CreateProcessW(L"C:\\windows\\notepad.exe", line, NULL, NULL, FALSE, 0, NULL, NULL,
                           &startup, &process))
            CloseHandle(process.hThread), CloseHandle(process.hProcess);
    }
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR arguments, int show)
{
    uint32_t installer = RVKIT_INSTALLER_NONE, code = RVKIT_EXIT_STOPPED;
    RvKitOptions options = {0};
    (void)instance, (void)previous, (void)arguments, (void)show;
    RvKitHandleCommandLine(NULL, &installer, &code); /* --stop, --uninstall */
    if (installer != RVKIT_INSTALLER_NONE)
        return (int)code; /* nothing of its own to remove on --uninstall */
    options.size = sizeof options;
    options.onMenu = OnMenu;
    options.onCommand = OnCommand;
    options.programName = L"File facts";
    if (RvKitCreate(&options, &kit) != RVKIT_OK)
        return 3;
    if (RvKitClaimInstance(kit) == RVKIT_OK && RvKitStart(kit) == RVKIT_OK)
        RvKitWaitForStopRequest(kit, RVKIT_INFINITE);
    RvKitDestroy(kit); /* a worker's post after this is refused */
    return 0;
}
