#include "platform/XmlDocumentClass.h"

#include "platform/Raii.h"
#include "platform/XmlIdentifiers.h"

#include <shlwapi.h>

#include <new>

namespace
{
constexpr const wchar_t* ServerFileName = L"msxml3.dll";
constexpr const wchar_t* DirectThreadingModel = L"Both";

// Whether the registration says what COM would do with the class: load
// msxml3.dll and create the object directly in the asking apartment.
bool IsRegisteredForDirectCreation()
{
    wchar_t classText[40] = {};
    if (StringFromGUID2(CLSID_DOMDocument30, classText, ARRAYSIZE(classText)) == 0)
        return false;
    wchar_t keyPath[80] = L"CLSID\\";
    if (wcscat_s(keyPath, classText) != 0 || wcscat_s(keyPath, L"\\InprocServer32") != 0)
        return false;

    wchar_t model[16] = {};
    DWORD modelBytes = sizeof(model);
    if (RegGetValueW(HKEY_CLASSES_ROOT, keyPath, L"ThreadingModel", RRF_RT_REG_SZ, nullptr, model,
                     &modelBytes) != ERROR_SUCCESS ||
        _wcsicmp(model, DirectThreadingModel) != 0)
        return false;

    // Only the file name counts, so a path with variables stays unexpanded.
    wchar_t server[MAX_PATH] = {};
    DWORD serverBytes = sizeof(server);
    if (RegGetValueW(HKEY_CLASSES_ROOT, keyPath, nullptr,
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, server,
                     &serverBytes) != ERROR_SUCCESS)
        return false;
    return _wcsicmp(PathFindFileNameW(server), ServerFileName) == 0;
}

class DocumentClass
{
  public:
    HRESULT Create(IUnknown** object) noexcept
    {
        // Twice at most: an unload query may give back what was just taken.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            AcquireSRWLockShared(&lock);
            // Held shared across CreateInstance: the release waits for it,
            // so the module's code stays while it runs.
            if (factory)
            {
                const HRESULT result = factory->CreateInstance(nullptr, IID_IUnknown,
                                                               reinterpret_cast<void**>(object));
                ReleaseSRWLockShared(&lock);
                return result;
            }
            const bool take = !unavailable;
            ReleaseSRWLockShared(&lock);
            if (!take)
                break;

            AcquireSRWLockExclusive(&lock);
            if (!factory && !unavailable)
                Take();
            ReleaseSRWLockExclusive(&lock);
        }
        return CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_ALL, IID_IUnknown,
                                reinterpret_cast<void**>(object));
    }

    void Release() noexcept
    {
        AcquireSRWLockExclusive(&lock);
        // The class object first: its Release is code of the module.
        factory = nullptr;
        module.Reset();
        unavailable = false;
        ReleaseSRWLockExclusive(&lock);
    }

    bool IsHeld() noexcept
    {
        AcquireSRWLockShared(&lock);
        const bool held = static_cast<bool>(factory);
        ReleaseSRWLockShared(&lock);
        return held;
    }

  private:
    // Under the exclusive lock. A failure is remembered until the release,
    // so that documents then go through COM without trying again each time.
    void Take() noexcept
    {
        unavailable = true;
        if (!IsRegisteredForDirectCreation())
            return;
        UniqueLibrary server(LoadLibraryExW(ServerFileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
        if (!server)
            return;
        using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
        const auto getClassObject = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(server.Get(), "DllGetClassObject")));
        if (getClassObject == nullptr)
            return;
        ComPtr<IClassFactory> classObject;
        if (FAILED(getClassObject(CLSID_DOMDocument30, IID_IClassFactory, classObject.PutVoid())) ||
            !classObject)
            return;
        module = std::move(server);
        factory = std::move(classObject);
        unavailable = false;
    }

    SRWLOCK lock = SRWLOCK_INIT;
    UniqueLibrary module;
    ComPtr<IClassFactory> factory;
    bool unavailable = false;
};

alignas(DocumentClass) unsigned char documentClassStorage[sizeof(DocumentClass)];

// Built in static storage as the module loads and never destroyed, like the
// link state: nothing of it runs when the module or the process ends, and
// whatever it still holds then (a host that never asks the unload query) is
// the system's to reclaim with the process.
DocumentClass* const documentClass = new (documentClassStorage) DocumentClass();
} // namespace

namespace Xml
{
HRESULT CreateDocumentObject(IUnknown** object) noexcept
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    return documentClass->Create(object);
}

void ReleaseDocumentClass() noexcept
{
    documentClass->Release();
}

bool IsDocumentClassHeld() noexcept
{
    return documentClass->IsHeld();
}
} // namespace Xml
