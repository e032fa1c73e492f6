/* A companion on the kit: a live entry counted on a thread of its own, and a
 * command that writes the picked file's path into the log beside the program. */
#include <rivudezer_kit.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static RvKit* kit;
static RvKitEntry hello; /* the kit's thread alone uses it */

typedef struct
{
    RvKitEntry entry;
    wchar_t path[1300];
} Count;

static DWORD WINAPI CountLines(void* parameter)
{
    Count* job = parameter;
    wchar_t caption[40];
    long lines = 0;
    int c;
    FILE* file = _wfopen(job->path, L"rb");
    if (file != NULL)
    {
        while ((c = fgetc(file)) != EOF)
            lines += c == '\n';
        fclose(file);
    }
    swprintf(caption, 40, L"Lines: %ld", lines);
    RvKitUpdateEntry(kit, job->entry, caption, 1); /* RVKIT_E_STALE once the menu has gone */
    free(job);
    return 0;
}

static void RVKIT_CALL OnMenu(RvKitMenu* menu, const wchar_t* path, void* context)
{
    Count* job = malloc(sizeof *job);
    HANDLE thread;
    (void)context;
    RvKitMenuSetTitle(menu, L"Live menu");
    hello = RvKitMenuAddItem(menu, RVKIT_TOP, L"Say &hello", 1);
    RvKitMenuAddSeparator(menu, RVKIT_TOP);
    if (job == NULL)
        return;
    job->entry = RvKitMenuAddItem(menu, RVKIT_TOP, L"Lines: counting...", 0);
    wcsncpy(job->path, path, 1299);
    job->path[1299] = L'\0';
    thread = CreateThread(NULL, 0, CountLines, job, 0, NULL);
    if (thread != NULL)
        CloseHandle(thread);
    else
        free(job);
}

static void LogPath(const wchar_t* line)
{
    wchar_t log[MAX_PATH + 8];
    DWORD length = GetModuleFileNameW(NULL, log, MAX_PATH);
    FILE* file;
    wcscpy(log + (length > 4 ? length - 4 : length), L".log"); /* beside the .exe */
    if (line != NULL && (file = _wfopen(log, L"a, ccs=UTF-8")) != NULL)
    {
        fwprintf(file, L"hello %ls\n", line);
        fclose(file);
    }
    else if (line == NULL)
        DeleteFileW(log);
}

static void RVKIT_CALL OnCommand(RvKitEntry entry, const wchar_t* path, void* context)
{
    (void)context;
    if (entry == hello)
        LogPath(path);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show)
{
    int32_t code = 0;
    int32_t installer = RvKitHandleCommandLine(NULL, &code);
    (void)instance, (void)previous, (void)commandLine, (void)show;
    if (installer == RVKIT_COMMAND_UNINSTALL && code != 2)
        LogPath(NULL); /* the instance has gone: its files may go too */
    if (installer != RVKIT_COMMAND_NONE)
        return code;
    if (RvKitCreate(OnMenu, OnCommand, NULL, &kit) != RVKIT_OK)
        return 3;
    if (RvKitClaimInstance(kit) == RVKIT_OK && RvKitStart(kit) == RVKIT_OK)
        RvKitWaitForStopRequest(kit, RVKIT_INFINITE);
    RvKitDestroy(kit);
    return 0;
}
