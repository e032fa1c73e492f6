/*
 * Joins prefix, value and suffix into one string, and throws if memory for it runs out.
 */
#include "link/Messages.h"

std::wstring MenuRequest(const wchar_t* path)
{
    std::wstring request = MenuRequestPrefix;
    // A null path adds nothing; appending null itself would be undefined.
    request += path != nullptr ? path : L"";
    request += MenuRequestSuffix;
    return request;
}

std::wstring CommandRequest(unsigned offset)
{
    std::wstring request = CommandRequestPrefix;
    request += std::to_wstring(offset);
    request += CommandRequestSuffix;
    return request;
}
