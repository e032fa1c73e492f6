#pragma once

// Small owners for the system resources the DLL holds: one owner per
// resource, released in one place. All are move-only.

#include <windows.h>
#include <oleauto.h>
#include <objbase.h>

#include <utility>

// Owner of a kernel handle. Both null and INVALID_HANDLE_VALUE mean "none".
class UniqueHandle
{
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { Reset(); }

    HANDLE Get() const { return handle_; }
    bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return IsValid(); }
    HANDLE Release() { return std::exchange(handle_, nullptr); }
    void Reset(HANDLE handle = nullptr)
    {
        HANDLE old = std::exchange(handle_, handle);
        if (old != nullptr && old != INVALID_HANDLE_VALUE)
            CloseHandle(old);
    }

  private:
    HANDLE handle_ = nullptr;
};

// Owner of an open registry key.
class UniqueKey
{
  public:
    UniqueKey() = default;
    explicit UniqueKey(HKEY key) : key_(key) {}
    UniqueKey(UniqueKey&& other) noexcept : key_(other.Release()) {}
    UniqueKey& operator=(UniqueKey&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    UniqueKey(const UniqueKey&) = delete;
    UniqueKey& operator=(const UniqueKey&) = delete;
    ~UniqueKey() { Reset(); }

    HKEY Get() const { return key_; }
    // For out parameters: releases the current key first.
    HKEY* Put()
    {
        Reset();
        return &key_;
    }
    explicit operator bool() const { return key_ != nullptr; }
    HKEY Release() { return std::exchange(key_, nullptr); }
    void Reset(HKEY key = nullptr)
    {
        HKEY old = std::exchange(key_, key);
        if (old != nullptr)
            RegCloseKey(old);
    }

  private:
    HKEY key_ = nullptr;
};

// Owner of a BSTR.
class UniqueBstr
{
  public:
    UniqueBstr() = default;
    explicit UniqueBstr(BSTR text) : text_(text) {}
    UniqueBstr(UniqueBstr&& other) noexcept : text_(other.Release()) {}
    UniqueBstr& operator=(UniqueBstr&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;
    ~UniqueBstr() { Reset(); }

    BSTR Get() const { return text_; }
    BSTR* Put()
    {
        Reset();
        return &text_;
    }
    // The text, or an empty text for a null BSTR (which COM treats as empty).
    const wchar_t* Text() const { return text_ != nullptr ? text_ : L""; }
    UINT Length() const { return SysStringLen(text_); }
    explicit operator bool() const { return text_ != nullptr; }
    BSTR Release() { return std::exchange(text_, nullptr); }
    void Reset(BSTR text = nullptr)
    {
        BSTR old = std::exchange(text_, text);
        if (old != nullptr)
            SysFreeString(old);
    }

  private:
    BSTR text_ = nullptr;
};

// Owner of a wide string allocated with CoTaskMemAlloc.
class CoTaskString
{
  public:
    CoTaskString() = default;
    explicit CoTaskString(wchar_t* text) : text_(text) {}
    CoTaskString(CoTaskString&& other) noexcept : text_(other.Release()) {}
    CoTaskString& operator=(CoTaskString&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { Reset(); }

    wchar_t* Get() const { return text_; }
    wchar_t** Put()
    {
        Reset();
        return &text_;
    }
    explicit operator bool() const { return text_ != nullptr; }
    wchar_t* Release() { return std::exchange(text_, nullptr); }
    void Reset(wchar_t* text = nullptr)
    {
        wchar_t* old = std::exchange(text_, text);
        if (old != nullptr)
            CoTaskMemFree(old);
    }

  private:
    wchar_t* text_ = nullptr;
};

// Owner of a mapped view of a file mapping.
class MappedView
{
  public:
    MappedView() = default;
    explicit MappedView(void* view) : view_(view) {}
    MappedView(MappedView&& other) noexcept : view_(other.Release()) {}
    MappedView& operator=(MappedView&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    ~MappedView() { Reset(); }

    template <typename T> T* As() const { return static_cast<T*>(view_); }
    explicit operator bool() const { return view_ != nullptr; }
    void* Release() { return std::exchange(view_, nullptr); }
    void Reset(void* view = nullptr)
    {
        void* old = std::exchange(view_, view);
        if (old != nullptr)
            UnmapViewOfFile(old);
    }

  private:
    void* view_ = nullptr;
};

// Owner of a menu that no other menu owns yet. Once the menu is attached to an
// entry of another menu, that menu owns it: call Release() then.
class UniqueMenu
{
  public:
    UniqueMenu() = default;
    explicit UniqueMenu(HMENU menu) : menu_(menu) {}
    UniqueMenu(UniqueMenu&& other) noexcept : menu_(other.Release()) {}
    UniqueMenu& operator=(UniqueMenu&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    UniqueMenu(const UniqueMenu&) = delete;
    UniqueMenu& operator=(const UniqueMenu&) = delete;
    ~UniqueMenu() { Reset(); }

    HMENU Get() const { return menu_; }
    explicit operator bool() const { return menu_ != nullptr; }
    HMENU Release() { return std::exchange(menu_, nullptr); }
    void Reset(HMENU menu = nullptr)
    {
        HMENU old = std::exchange(menu_, menu);
        if (old != nullptr)
            DestroyMenu(old);
    }

  private:
    HMENU menu_ = nullptr;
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
        result.pointer_ = pointer;
        return result;
    }
    // Adds a reference of its own.
    static ComPtr Share(T* pointer)
    {
        if (pointer != nullptr)
            pointer->AddRef();
        return Attach(pointer);
    }
    ComPtr(const ComPtr& other) : pointer_(other.pointer_)
    {
        if (pointer_ != nullptr)
            pointer_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    T** Put()
    {
        Reset();
        return &pointer_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    T* Detach() { return std::exchange(pointer_, nullptr); }
    void Reset()
    {
        if (T* old = std::exchange(pointer_, nullptr))
            old->Release();
    }
    // QueryInterface into another holder; returns its HRESULT.
    template <typename U> HRESULT As(REFIID iid, ComPtr<U>& out) const
    {
        if (pointer_ == nullptr)
        {
            out.Reset();
            return E_POINTER;
        }
        return pointer_->QueryInterface(iid, out.PutVoid());
    }

  private:
    T* pointer_ = nullptr;
};
