#pragma once

// Owners for the system resources the DLL, its tools and its tests hold: one
// owner per resource, released in one place. Every kind is the one template
// below over a small traits class saying what "none" is and how the resource
// is given back; all are move-only. ComPtr (counted, copyable) and
// ComApartment (a state of the thread, not a value) follow at the end.

#include <windows.h>
#include <oleauto.h>
#include <objbase.h>
#include <shlobj.h>

#include <utility>

// Owns one Traits::Value. Traits supplies
//   using Value = ...;
//   static Value None() noexcept;             // the value that owns nothing
//   static bool IsValid(Value) noexcept;      // whether a value owns something
//   static void Close(Value) noexcept;        // gives a valid value back
template <typename Traits> class UniqueResource
{
  public:
    using Value = typename Traits::Value;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Value owned) noexcept : value(owned) {}
    UniqueResource(UniqueResource&& other) noexcept : value(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { Reset(); }

    Value Get() const noexcept { return value; }
    bool IsValid() const noexcept { return Traits::IsValid(value); }
    explicit operator bool() const noexcept { return IsValid(); }
    // For out parameters: gives the current value back first.
    Value* Put() noexcept
    {
        Reset();
        return &value;
    }
    // Hands the value to the caller, who owns it from then on.
    Value Release() noexcept { return std::exchange(value, Traits::None()); }
    void Reset(Value replacement = Traits::None()) noexcept
    {
        Value old = std::exchange(value, replacement);
        if (Traits::IsValid(old))
            Traits::Close(old);
    }

  private:
    Value value = Traits::None();
};

// Traits for a pointer-like value whose "none" is null.
template <typename T, void (*CloseFunction)(T) noexcept> struct NullIsNoneTraits
{
    using Value = T;
    static Value None() noexcept { return nullptr; }
    static bool IsValid(Value value) noexcept { return value != nullptr; }
    static void Close(Value value) noexcept { CloseFunction(value); }
};

namespace raii_detail
{
// The release functions, each as a noexcept function of one argument.
inline void CloseKernelHandle(HANDLE handle) noexcept
{
    CloseHandle(handle);
}
inline void CloseKey(HKEY key) noexcept
{
    RegCloseKey(key);
}
inline void FreeBstr(BSTR text) noexcept
{
    SysFreeString(text);
}
inline void FreeTaskText(wchar_t* text) noexcept
{
    CoTaskMemFree(text);
}
inline void UnmapView(void* view) noexcept
{
    UnmapViewOfFile(view);
}
inline void DestroyUnownedMenu(HMENU menu) noexcept
{
    DestroyMenu(menu);
}
inline void FreeLoadedLibrary(HMODULE module) noexcept
{
    FreeLibrary(module);
}
inline void FreePidl(ITEMIDLIST* pidl) noexcept
{
    ILFree(pidl);
}
inline void DeleteBitmap(HBITMAP bitmap) noexcept
{
    DeleteObject(bitmap);
}
inline void DeleteMemoryDc(HDC dc) noexcept
{
    DeleteDC(dc);
}
inline void DestroyIconHandle(HICON icon) noexcept
{
    DestroyIcon(icon);
}
} // namespace raii_detail

// A kernel handle. Both null and INVALID_HANDLE_VALUE mean "none", since
// the API returns one or the other for a failure depending on the call.
struct KernelHandleTraits
{
    using Value = HANDLE;
    static Value None() noexcept { return nullptr; }
    static bool IsValid(Value handle) noexcept
    {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }
    static void Close(Value handle) noexcept { raii_detail::CloseKernelHandle(handle); }
};
using UniqueHandle = UniqueResource<KernelHandleTraits>;

// A search handle from FindFirstFile, which FindClose gives back (a failed
// search gives INVALID_HANDLE_VALUE).
struct FindHandleTraits
{
    using Value = HANDLE;
    static Value None() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Value find) noexcept { return find != INVALID_HANDLE_VALUE; }
    static void Close(Value find) noexcept { FindClose(find); }
};
using UniqueFind = UniqueResource<FindHandleTraits>;

// An open registry key.
using UniqueKey = UniqueResource<NullIsNoneTraits<HKEY, raii_detail::CloseKey>>;

// A wide string allocated with CoTaskMemAlloc.
using CoTaskString = UniqueResource<NullIsNoneTraits<wchar_t*, raii_detail::FreeTaskText>>;

// A module loaded with LoadLibrary.
using UniqueLibrary = UniqueResource<NullIsNoneTraits<HMODULE, raii_detail::FreeLoadedLibrary>>;

// An item identifier list from the shell (SHParseDisplayName, ILClone ...).
using UniquePidl = UniqueResource<NullIsNoneTraits<ITEMIDLIST*, raii_detail::FreePidl>>;

// A menu that no other menu owns yet. Once the menu is attached to an entry
// of another menu, that menu owns it: call Release() then.
using UniqueMenu = UniqueResource<NullIsNoneTraits<HMENU, raii_detail::DestroyUnownedMenu>>;

// A GDI bitmap (a menu entry's hbmpItem does not own its bitmap: the menu
// leaves it to whoever made it).
using UniqueBitmap = UniqueResource<NullIsNoneTraits<HBITMAP, raii_detail::DeleteBitmap>>;

// A memory device context from CreateCompatibleDC.
using UniqueMemoryDc = UniqueResource<NullIsNoneTraits<HDC, raii_detail::DeleteMemoryDc>>;

// An icon this process made or extracted (not a shared one from LoadIcon).
using UniqueIcon = UniqueResource<NullIsNoneTraits<HICON, raii_detail::DestroyIconHandle>>;

// A BSTR.
class UniqueBstr : public UniqueResource<NullIsNoneTraits<BSTR, raii_detail::FreeBstr>>
{
  public:
    using UniqueResource::UniqueResource;

    // The text, or an empty text for a null BSTR (which COM treats as empty).
    const wchar_t* Text() const noexcept { return Get() != nullptr ? Get() : L""; }
    UINT Length() const noexcept { return SysStringLen(Get()); }
};

// A mapped view of a file mapping.
class MappedView : public UniqueResource<NullIsNoneTraits<void*, raii_detail::UnmapView>>
{
  public:
    using UniqueResource::UniqueResource;

    template <typename T> T* As() const noexcept { return static_cast<T*>(Get()); }
};

// Counted reference to a COM interface.
template <typename T> class ComPtr
{
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes over a reference the caller already owns.
    static ComPtr Attach(T* pointer)
    {
        ComPtr result;
        result.pointer = pointer;
        return result;
    }
    // Adds a reference of its own.
    static ComPtr Share(T* pointer)
    {
        if (pointer != nullptr)
            pointer->AddRef();
        return Attach(pointer);
    }
    ComPtr(const ComPtr& other) : pointer(other.pointer)
    {
        if (pointer != nullptr)
            pointer->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(pointer, other.pointer);
        return *this;
    }
    ~ComPtr() { Reset(); }

    T* Get() const { return pointer; }
    T* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
    T** Put()
    {
        Reset();
        return &pointer;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    T* Detach() { return std::exchange(pointer, nullptr); }
    void Reset()
    {
        if (T* old = std::exchange(pointer, nullptr))
            old->Release();
    }
    // QueryInterface into another holder; returns its HRESULT.
    template <typename U> HRESULT As(REFIID iid, ComPtr<U>& out) const
    {
        if (pointer == nullptr)
        {
            out.Reset();
            return E_POINTER;
        }
        return pointer->QueryInterface(iid, out.PutVoid());
    }

  private:
    T* pointer = nullptr;
};

// The calling thread inside a COM apartment for the life of the object. A
// refused initialisation (the thread is in the other model) holds nothing;
// S_FALSE (already initialised here) is balanced like S_OK. Neither copied
// nor moved: the apartment belongs to the thread that entered it.
class ComApartment
{
  public:
    explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED) noexcept
        : result(CoInitializeEx(nullptr, model))
    {
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment()
    {
        if (SUCCEEDED(result))
            CoUninitialize();
    }

    HRESULT Result() const noexcept { return result; }
    bool Entered() const noexcept { return SUCCEEDED(result); }

  private:
    HRESULT result;
};
