#include "link/Messages.h"

std::wstring MenuRequest(const wchar_t* path)
{
    std::wstring request = L"<LumoClientMessage>";
    request += L"<Command>GetMenu</Command>";
    request += L"<File>";
    request += path != nullptr ? path : L"";
    request += L"</File>";
    request += L"</LumoClientMessage>";
    return request;
}

std::wstring CommandRequest(unsigned offset)
{
    std::wstring request = L"<LumoClientMessage>";
    request += L"<Command>";
    request += std::to_wstring(offset);
    request += L"</Command>";
    request += L"</LumoClientMessage>";
    return request;
}
