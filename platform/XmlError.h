#pragma once

// The error that every XML DOM operation raises when a call fails or a node,
// element or attribute that the caller needs is missing. It carries the
// HRESULT and, when the DOM object offers one for the interface that failed,
// its error object.
//
// The error object is a COM reference: catch the error on the thread that
// raised it, before that thread's COM initialisation is balanced.

#include "platform/Raii.h"

#include <windows.h>
#include <oaidl.h>

#include <exception>

class XmlError : public std::exception
{
  public:
    explicit XmlError(HRESULT result, ComPtr<IErrorInfo> errorInfo = nullptr) noexcept;

    HRESULT Result() const noexcept { return result; }
    // The DOM's own description of the failure; null when it gave none.
    IErrorInfo* ErrorInfo() const noexcept { return errorInfo.Get(); }
    const char* what() const noexcept override;

  private:
    HRESULT result;
    ComPtr<IErrorInfo> errorInfo;
};

// Raises the error for a call through interface iid of object that returned
// result, with the object's error object when it says that interface
// supplies one.
[[noreturn]] void ThrowXmlCallFailure(HRESULT result, IUnknown* object, REFIID iid);

// Raises the error for a needed DOM object that is missing (E_POINTER).
[[noreturn]] void ThrowXmlMissingNode();
