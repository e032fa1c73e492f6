#pragma once

#include "platform/Raii.h"

#include <unknwn.h>

// An outer object of the test's own, to aggregate an object into. It counts
// its references and hands everything but IUnknown to the inner object.
class OuterObject : public IUnknown
{
  public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown))
        {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
    STDMETHODIMP_(ULONG) Release() override { return --count; }

    LONG count = 1;
    ComPtr<IUnknown> inner;
};
