// RiVudezerSetup.dll: the MSI's own actions. Windows Installer runs them from
// the package's Binary table; nothing of this DLL is installed.
//
//   StopCompanion       immediate: "RaVedozud.exe --stop", before an upgrade
//                       or a repair writes the companion's files again
//   UninstallCompanion  immediate: "RaVedozud.exe --uninstall", before an
//                       uninstall (or an upgrade's removal of this version)
//                       takes the files away
//   SetAsideHeldFile    deferred: the file its CustomActionData names is set
//                       aside when a process holds it (installer/SetAside.h),
//                       so that the file written in its place is used by
//                       every process that loads it from then on
//
// The companion keeps the installers' contract: it returns once its running
// instance has exited, with the exit code 0 (it stopped), 1 (none was
// running) or 2 (it did not stop in time). 0 and 1 let the installation go
// on. 2, or no answer within CompanionAnswerLimitMs, ends the installation
// with a message that says the companion would not stop; the stop actions
// run before the installation changes anything, so the product stays as it
// was. A code the contract does not name (a crash, say) is written to the
// log and the installation goes on, as it does when there is no companion
// to ask: the installer's own handling of files in use then applies.
// Nothing leaves an action but its result: an exception is caught at the
// export, and the installation goes on.

#include "installer/SetAside.h"

#include "platform/Raii.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

namespace
{
// The companion waits up to 10 s for its running instance (the contract);
// this leaves it room, and bounds a companion that ignores its arguments.
constexpr DWORD CompanionAnswerLimitMs = 30000;
constexpr DWORD CompanionWouldNotStop = 2;

struct MsiHandleTraits
{
    using Value = MSIHANDLE;
    static Value None() noexcept { return 0; }
    static bool IsValid(Value value) noexcept { return value != 0; }
    static void Close(Value value) noexcept { MsiCloseHandle(value); }
};
using UniqueMsiHandle = UniqueResource<MsiHandleTraits>;

// A record whose template (field 0) is "[1]" and whose field 1 is text, so
// that no bracket in the text is read as a property or a file key.
UniqueMsiHandle TextRecord(const std::wstring& text)
{
    UniqueMsiHandle record(MsiCreateRecord(1));
    if (record)
    {
        MsiRecordSetStringW(record.Get(), 0, L"[1]");
        MsiRecordSetStringW(record.Get(), 1, text.c_str());
    }
    return record;
}

void Log(MSIHANDLE session, const std::wstring& text)
{
    const UniqueMsiHandle record = TextRecord(L"RiVudezerSetup: " + text);
    if (record)
        MsiProcessMessage(session, INSTALLMESSAGE_INFO, record.Get());
}

// Shows the message (or writes it to the log, without a user interface) and
// gives the result that ends the installation.
UINT Refuse(MSIHANDLE session, const std::wstring& text)
{
    Log(session, text);
    const UniqueMsiHandle record = TextRecord(text);
    if (record)
        MsiProcessMessage(session,
                          static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR),
                          record.Get());
    return ERROR_INSTALL_FAILURE;
}

// The text of a formatted template ("[INSTALLDIR]RaVedozud.exe").
std::wstring Formatted(MSIHANDLE session, const wchar_t* text)
{
    const UniqueMsiHandle record(MsiCreateRecord(0));
    if (!record || MsiRecordSetStringW(record.Get(), 0, text) != ERROR_SUCCESS)
        return {};
    DWORD length = 0;
    wchar_t none[1] = {};
    if (MsiFormatRecordW(session, record.Get(), none, &length) != ERROR_MORE_DATA)
        return {};
    std::vector<wchar_t> buffer(length + 1);
    length = static_cast<DWORD>(buffer.size());
    if (MsiFormatRecordW(session, record.Get(), buffer.data(), &length) != ERROR_SUCCESS)
        return {};
    return std::wstring(buffer.data(), length);
}

std::wstring Property(MSIHANDLE session, const wchar_t* name)
{
    DWORD length = 0;
    wchar_t none[1] = {};
    if (MsiGetPropertyW(session, name, none, &length) != ERROR_MORE_DATA)
        return {};
    std::vector<wchar_t> buffer(length + 1);
    length = static_cast<DWORD>(buffer.size());
    if (MsiGetPropertyW(session, name, buffer.data(), &length) != ERROR_SUCCESS)
        return {};
    return std::wstring(buffer.data(), length);
}

// What stops when the companion would not: said in the user's terms.
std::wstring WhatStops(MSIHANDLE session, bool removing)
{
    const std::wstring product = Property(session, L"ProductName");
    if (removing && !Property(session, L"UPGRADINGPRODUCTCODE").empty())
        return L"the upgrade stops and " + product + L" stays installed as it was";
    if (removing)
        return L"the uninstall stops and " + product + L" stays installed";
    return L"the installation stops and " + product + L" stays as it was";
}

// Runs the installed companion with the argument and keeps the contract.
UINT AskCompanion(MSIHANDLE session, const wchar_t* argument, bool removing)
{
    const std::wstring companion = Formatted(session, L"[INSTALLDIR]RaVedozud.exe");
    if (companion.empty() || GetFileAttributesW(companion.c_str()) == INVALID_FILE_ATTRIBUTES)
    {
        Log(session, L"no companion at " + companion + L" to ask to stop");
        return ERROR_SUCCESS;
    }
    std::wstring line = L"\"" + companion + L"\" " + argument;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // It runs in the installer's own current folder: a process that runs in
    // the installation's folder keeps the folder from being removed.
    if (!CreateProcessW(companion.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started))
    {
        Log(session, L"cannot run " + line + L": " + SystemMessage(GetLastError()));
        return ERROR_SUCCESS;
    }
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    const std::wstring name = L"RaVedozud.exe";
    if (WaitForSingleObject(process.Get(), CompanionAnswerLimitMs) != WAIT_OBJECT_0)
    {
        // Only the process started here is ended.
        TerminateProcess(process.Get(), 1);
        WaitForSingleObject(process.Get(), 5000);
        return Refuse(session, name + L" would not stop (it gave no answer to " + argument +
                                   L" within " + std::to_wstring(CompanionAnswerLimitMs / 1000) +
                                   L" s), so " + WhatStops(session, removing) + L".");
    }
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    switch (code)
    {
    case 0:
        Log(session, line + L": the companion stopped");
        return ERROR_SUCCESS;
    case 1:
        Log(session, line + L": no companion was running");
        return ERROR_SUCCESS;
    case CompanionWouldNotStop:
        return Refuse(session, name + L" would not stop (it answered 2 to " + argument + L"), so " +
                                   WhatStops(session, removing) +
                                   L". Close the program, or sign out and in again, and try "
                                   L"again.");
    default:
        Log(session, line + L" answered " + std::to_wstring(code) +
                         L", which the installers' contract does not name; going on");
        return ERROR_SUCCESS;
    }
}
} // namespace

extern "C" UINT __stdcall StopCompanion(MSIHANDLE session)
{
    try
    {
        return AskCompanion(session, L"--stop", false);
    }
    catch (...)
    {
        return ERROR_SUCCESS;
    }
}

extern "C" UINT __stdcall UninstallCompanion(MSIHANDLE session)
{
    try
    {
        return AskCompanion(session, L"--uninstall", true);
    }
    catch (...)
    {
        return ERROR_SUCCESS;
    }
}

extern "C" UINT __stdcall SetAsideHeldFile(MSIHANDLE session)
{
    try
    {
        const std::wstring target = Property(session, L"CustomActionData");
        if (target.empty())
            return ERROR_SUCCESS;
        const SetAsideResult result = SetAsideIfHeld(target);
        if (result.outcome != SetAsideOutcome::NotHeld)
            Log(session, result.message);
        return ERROR_SUCCESS;
    }
    catch (...)
    {
        return ERROR_SUCCESS;
    }
}
