/*
 * Makes the Windows 11 command's class available to CoCreateInstance inside this process. The
 * constructor finds the DLL through the classic class's registration, lets COM load it, takes the
 * command's class object from its DllGetClassObject and registers that object. Each step that
 * fails leaves its reason in the problem text and the cookie at 0, which the destructor reads as
 * nothing to revoke.
 */
#include "tools/ProcessCommandClass.h"

#include "identifiers/Identifiers.h"
#include "tools/ConsoleText.h"

#include <shobjidl.h>

#include <vector>

namespace
{
// The classic class's InprocServer32 path (RegGetValueW expands a REG_EXPAND_SZ);
// empty when it is not registered.
std::wstring ClassicServerPath()
{
    const std::wstring key =
        std::wstring(L"CLSID\\") + LumoDesktopIntegrationClsidText + L"\\InprocServer32";
    // Room for 32768 units; a longer value makes RegGetValueW fail, and the class then counts as
    // not registered.
    std::vector<wchar_t> value(32768);
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(),
                     &bytes) != ERROR_SUCCESS)
        return {};
    return value.data();
}
} // namespace

ProcessCommandClass::ProcessCommandClass()
{
    const std::wstring registerHint =
        L"register the classic handler first (install.cmd, or regsvr32 RiVudezer.dll), which "
        L"writes HKEY_CLASSES_ROOT\\CLSID\\" +
        std::wstring(LumoDesktopIntegrationClsidText) +
        L"\\InprocServer32; the command's own class needs no registration";
    dll = ClassicServerPath();
    if (dll.empty())
    {
        problem = L"the classic handler is not registered: " + registerHint;
        return;
    }
    // COM loads the DLL, as for the classic menu, and unloads it when asked.
    ComPtr<IClassFactory> classic;
    // This call must come before GetModuleHandleW, which finds only modules already loaded and
    // takes no reference of its own.
    HRESULT hr = CoGetClassObject(CLSID_LumoDesktopIntegration, CLSCTX_INPROC_SERVER, nullptr,
                                  IID_IClassFactory, classic.PutVoid());
    const HMODULE module = SUCCEEDED(hr) ? GetModuleHandleW(dll.c_str()) : nullptr;
    if (module == nullptr)
    {
        problem = L"the classic handler's DLL " + dll +
                  L" cannot be loaded (CoGetClassObject gives " + HresultText(hr) + L"): " +
                  registerHint;
        return;
    }
    using GetClassObject = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
    const auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    // The DLL is asked directly, since COM has no registration for the command's class yet. A
    // missing export is reported like a refusal.
    hr = getClassObject != nullptr
             ? getClassObject(CLSID_LumoExplorerCommand, IID_IClassFactory, factory.PutVoid())
             : E_NOINTERFACE;
    if (FAILED(hr))
    {
        problem = dll + L" serves no Windows 11 command (DllGetClassObject of " +
                  LumoExplorerCommandClsidText + L" gives " + HresultText(hr) + L")";
        return;
    }
    hr = CoRegisterClassObject(CLSID_LumoExplorerCommand, factory.Get(), CLSCTX_INPROC_SERVER,
                               REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr))
    {
        cookie = 0;
        factory.Reset();
        problem = L"CoRegisterClassObject of the command's class gives " + HresultText(hr);
    }
}

ProcessCommandClass::~ProcessCommandClass()
{
    // Runs before the members are destroyed, so COM gives up the class object before the factory
    // pointer is released.
    if (cookie != 0)
        CoRevokeClassObject(cookie);
}
