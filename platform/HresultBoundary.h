#pragma once

// The one place where an exception becomes an HRESULT. Every COM method,
// export and callback that runs code which may throw wraps it in
// HresultBoundary, so that nothing thrown ever crosses into the host:
// no memory is E_OUTOFMEMORY, a failing DOM call or missing node is the
// HRESULT it carries, anything else E_UNEXPECTED.

#include "platform/XmlError.h"

#include <windows.h>

#include <new>

template <typename Body> HRESULT HresultBoundary(Body&& body) noexcept
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (const XmlError& error)
    {
        return error.Result();
    }
    catch (...)
    {
        return E_UNEXPECTED;
    }
}
