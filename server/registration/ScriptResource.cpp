/*
 * Finds the script's bytes in a module mapped as data, then converts them to UTF-16 while that
 * mapping is still held, since the bytes lie inside it.
 */
#include "server/registration/ScriptResource.h"

#include "platform/Raii.h"

#include <cstring>
#include <limits>

namespace
{
HRESULT LastErrorResult()
{
    // HRESULT_FROM_WIN32(0) is S_OK, so without the E_FAIL fallback a failure that set no error
    // code would look like success.
    DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}
} // namespace

HRESULT LoadScriptResource(const wchar_t* modulePath, UINT resourceId, std::wstring& text)
{
    text.clear();
    const UniqueLibrary module(LoadLibraryExW(modulePath, nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module)
        return LastErrorResult();
    HRSRC resource = FindResourceW(module.Get(), MAKEINTRESOURCEW(resourceId), L"REGISTRY");
    if (resource == nullptr)
        return LastErrorResult();
    HGLOBAL loaded = LoadResource(module.Get(), resource);
    const char* bytes =
        loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (bytes == nullptr)
        return LastErrorResult();
    DWORD size = SizeofResource(module.Get(), resource);
    // The resource is not zero-terminated: never read past its size.
    const void* zero = std::memchr(bytes, 0, size);
    size_t length = zero != nullptr ? static_cast<const char*>(zero) - bytes : size;
    // MultiByteToWideChar rejects a zero length, so an empty script must leave here, with text
    // already cleared.
    if (length == 0)
        return S_OK;
    if (length > static_cast<size_t>(std::numeric_limits<int>::max()))
        return E_OUTOFMEMORY;
    // The first call only measures. Given an explicit length, the conversion adds no terminating
    // zero, so units counts text alone.
    int units = MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, static_cast<int>(length), nullptr, 0);
    if (units <= 0)
        return LastErrorResult();
    text.resize(units);
    units =
        MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, static_cast<int>(length), text.data(), units);
    if (units <= 0)
    {
        text.clear();
        return LastErrorResult();
    }
    text.resize(units);
    return S_OK;
}
