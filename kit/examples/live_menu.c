/* A companion on the kit: "Lines" is counted on a thread and shown when known;
 * "Say hello" writes the file's path into RaVedozud.log beside the program. */
#include <rivudezer_kit.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static RvKit* kit;
static RvKitEntry hello;       /* the kit's thread alone uses it */
static volatile LONG counting; /* threads still counting: done before RvKitDestroy */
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
    RvKitUpdateEntry(kit, job->entry, caption, 1); /* RVKIT_E_STALE once that menu has gone */
    free(job);
    InterlockedDecrement(&counting);
    return 0;
}

static void RVKIT_CALL OnMenu(RvKitMenu* menu, const wchar_t* path, void* context)
{
    Job* job = calloc(1, sizeof *job);
    HANDLE thread;
    (void)context;
    RvKitMenuSetTitle(menu, L"Live menu");
    hello = RvKitMenuAddItem(menu, RVKIT_TOP, L"Say hello", 1);
    if (job == NULL)
        return;
    job->entry = RvKitMenuAddItem(menu, RVKIT_TOP, L"Lines: counting...", 0);
    wcsncpy(job->path, path, 1299);
    InterlockedIncrement(&counting);
    if ((thread = CreateThread(NULL, 0, CountLines, job, 0, NULL)) != NULL)
        CloseHandle(thread);
    else
        InterlockedDecrement(&counting), free(job);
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

static void RVKIT_CALL OnCommand(RvKitEntry entry, const wchar_t* path, void* context)
{
    (void)context;
    if (entry == hello)
        Log(path);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR arguments, int show)
{
    int32_t code = 0, installer = RvKitHandleCommandLine(NULL, &code); /* --stop, --uninstall */
    (void)instance, (void)previous, (void)arguments, (void)show;
    if (installer == RVKIT_COMMAND_UNINSTALL && code != 2)
        Log(NULL); /* the instance has gone: its files may go too */
    if (installer != RVKIT_COMMAND_NONE || RvKitCreate(OnMenu, OnCommand, NULL, &kit) != RVKIT_OK)
        return code;
    if (RvKitClaimInstance(kit) == RVKIT_OK && RvKitStart(kit) == RVKIT_OK)
        RvKitWaitForStopRequest(kit, RVKIT_INFINITE); /* until --stop */
    RvKitStop(kit, RVKIT_INFINITE);
    while (counting > 0)
        Sleep(10);
    RvKitDestroy(kit);
    return 0;
}
