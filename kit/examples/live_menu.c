/* A companion on the kit: "Lines" is counted on a thread and shown when known;
 * "Say hello" writes the selected paths into RaVedozud.log beside the program.
 * No lock and no map of entries: each entry carries its own tag, and a post
 * to a menu that has gone (or a kit that has gone) is simply refused. */
#include <rivudezer_kit.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

enum
{
    SAY_HELLO = 1,
    LINES = 2
};

static RvKit* kit;
typedef struct
{
    RvKitEntry entry;
    wchar_t path[1300];
} Job;

static DWORD WINAPI CountLines(void* parameter)
{
    Job* job = parameter;
    wchar_t caption[32];
    long lines = 0;
    int c;
    FILE* file = _wfopen(job->path, L"rb");
    while (file != NULL && (c = fgetc(file)) != EOF)
        lines += c == '\n';
    if (file != NULL)
        fclose(file);
    swprintf(caption, 32, L"Lines: %ld", lines);
    /* RVKIT_E_STALE once that menu has closed; RVKIT_E_INVALID once the kit has gone. */
    RvKitUpdateEntry(kit, job->entry, caption, RVKIT_ENTRY_ENABLED, RVKIT_ENTRY_ENABLED);
    free(job);
    return 0;
}

static void RVKIT_CALL OnMenu(RvKitMenu* menu, const RvKitRequest* request, void* context)
{
    const wchar_t* path = L"";
    Job* job = calloc(1, sizeof *job);
    HANDLE thread;
    (void)context;
    RvKitRequestGetPath(request, &path);
    RvKitMenuSetTitle(menu, L"Live menu");
    RvKitMenuAddItem(menu, RVKIT_TOP, L"Say hello", RVKIT_ENTRY_ENABLED, SAY_HELLO, NULL);
    if (job == NULL ||
        RvKitMenuAddItem(menu, RVKIT_TOP, L"Lines: counting...", 0, LINES, &job->entry) != RVKIT_OK)
    {
        free(job);
        return;
    }
    wcsncpy(job->path, path, 1299);
    if ((thread = CreateThread(NULL, 0, CountLines, job, 0, NULL)) != NULL)
        CloseHandle(thread);
    else
        free(job);
}

static void Log(const wchar_t* line) /* RaVedozud.log beside the program; null deletes it */
{
    wchar_t log[MAX_PATH];
    FILE* file;
    DWORD length = GetModuleFileNameW(NULL, log, MAX_PATH);
    if (length < 4 || length >= MAX_PATH)
        return;
    wcscpy(log + length - 3, L"log"); /* .exe -> .log */
    if (line == NULL)
        DeleteFileW(log);
    else if ((file = _wfopen(log, L"a, ccs=UTF-8")) != NULL)
        fwprintf(file, L"hello %ls\n", line), fclose(file);
}

static void RVKIT_CALL OnCommand(const RvKitCommand* command, void* context)
{
    uintptr_t tag = 0;
    const RvKitRequest* request = NULL;
    uint32_t count = 0, omitted = 0, i;
    (void)context;
    if (RvKitCommandGetTag(command, &tag) != RVKIT_OK || tag != SAY_HELLO ||
        RvKitCommandGetRequest(command, &request) != RVKIT_OK ||
        RvKitRequestGetSelectionCount(request, &count, &omitted) != RVKIT_OK)
        return;
    for (i = 0; i < count; ++i)
    {
        const wchar_t* path = L"";
        if (RvKitRequestGetSelectedPath(request, i, &path) == RVKIT_OK)
            Log(path);
    }
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR arguments, int show)
{
    uint32_t installer = RVKIT_INSTALLER_NONE, code = RVKIT_EXIT_STOPPED;
    RvKitOptions options = {0};
    (void)instance, (void)previous, (void)arguments, (void)show;
    RvKitHandleCommandLine(NULL, &installer, &code); /* --stop, --uninstall */
    if (installer == RVKIT_INSTALLER_UNINSTALL && code != RVKIT_EXIT_NOT_IN_TIME)
        Log(NULL); /* the instance has gone: its files may go too */
    if (installer != RVKIT_INSTALLER_NONE)
        return (int)code;
    options.size = sizeof options;
    options.onMenu = OnMenu;
    options.onCommand = OnCommand;
    options.programName = L"Live menu";
    if (RvKitCreate(&options, &kit) != RVKIT_OK)
        return 3;
    if (RvKitClaimInstance(kit) == RVKIT_OK && RvKitStart(kit) == RVKIT_OK)
        RvKitWaitForStopRequest(kit, RVKIT_INFINITE); /* until --stop */
    RvKitDestroy(kit); /* a counting thread's post after this is refused */
    return 0;
}
