#include "platform/XmlError.h"

XmlError::XmlError(HRESULT failure, ComPtr<IErrorInfo> description) noexcept
    : result(failure), errorInfo(std::move(description))
{
}

const char* XmlError::what() const noexcept
{
    return "XML DOM operation failed";
}

namespace
{
ComPtr<IErrorInfo> ErrorObjectFor(IUnknown* object, REFIID iid)
{
    // Fetch the thread's error object before any further COM call can
    // replace it; it belongs to this failure only if the object vouches for
    // the interface.
    ComPtr<IErrorInfo> errorInfo;
    if (GetErrorInfo(0, errorInfo.Put()) != S_OK || object == nullptr)
        return nullptr;
    ComPtr<ISupportErrorInfo> support;
    if (FAILED(object->QueryInterface(IID_ISupportErrorInfo, support.PutVoid())) || !support)
        return nullptr;
    if (support->InterfaceSupportsErrorInfo(iid) != S_OK)
        return nullptr;
    return errorInfo;
}
} // namespace

void ThrowXmlCallFailure(HRESULT result, IUnknown* object, REFIID iid)
{
    throw XmlError(result, ErrorObjectFor(object, iid));
}

void ThrowXmlMissingNode()
{
    throw XmlError(E_POINTER);
}
