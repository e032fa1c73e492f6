/*
 * Counts the handles this process holds by the type name of their objects, and compares or prints
 * such counts. A census takes its handle values from the system-wide table, or by probing when
 * that query fails, and then asks for the type name behind each value. Growth is worked out from
 * two finished censuses alone. The two ntdll functions are looked up at run time, on first use,
 * and a missing one leads to the fallback or to "(unnamed)".
 */
#include "support/HandleCensus.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

namespace
{
// The documented layouts of the extended system handle table and of an
// object's type information, declared here because the mingw-w64 headers
// leave them out.
constexpr ULONG SystemExtendedHandleInformationClass = 64;
constexpr ULONG ObjectTypeInformationClass = 2;
constexpr NTSTATUS InfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

// The query fills this memory directly, so the fields that nothing here reads must stay too: they
// keep the others at their offsets.
struct HandleTableEntry
{
    void* object;
    ULONG_PTR uniqueProcessId;
    ULONG_PTR handleValue;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG handleAttributes;
    ULONG reserved;
};

struct HandleTable
{
    ULONG_PTR numberOfHandles;
    ULONG_PTR reserved;
    // Declared with one element, but numberOfHandles entries follow one another in the same
    // buffer.
    HandleTableEntry handles[1];
};

using QuerySystemInformation = NTSTATUS(NTAPI*)(ULONG, void*, ULONG, ULONG*);
using QueryObject = NTSTATUS(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

template <typename Function> Function NtdllFunction(const char* name)
{
    // The step through void* keeps compilers from warning about a cast between unrelated function
    // types.
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

std::wstring TypeName(HANDLE handle)
{
    static const QueryObject queryObject = NtdllFunction<QueryObject>("NtQueryObject");
    // UNICODE_STRING first, the name's units behind it.
    alignas(8) unsigned char buffer[1024];
    ULONG length = 0;
    if (queryObject == nullptr ||
        queryObject(handle, ObjectTypeInformationClass, buffer, sizeof(buffer), &length) != 0)
        return L"(unnamed)";
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    if (name->Length == 0)
        return L"(unnamed)";
    // Length counts bytes, not units: "Event" has Length 10, which gives 5 units.
    return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}

// The handle values of this process in the system table; false when the
// table cannot be had.
bool ListedHandles(std::vector<HANDLE>& handles)
{
    static const QuerySystemInformation query =
        NtdllFunction<QuerySystemInformation>("NtQuerySystemInformation");
    if (query == nullptr)
        return false;
    std::vector<unsigned char> buffer(64 * 1024);
    // The table can grow between two calls, so a size that was reported a moment ago may already
    // be too small; the number of tries is bounded.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        ULONG needed = 0;
        const NTSTATUS status = query(SystemExtendedHandleInformationClass, buffer.data(),
                                      static_cast<ULONG>(buffer.size()), &needed);
        if (status == InfoLengthMismatch)
        {
            // At least doubles the buffer: from 65536 bytes, a needed size of 300000 gives 304096,
            // while 70000 gives 131072. The extra 4096 leaves room for handles opened meanwhile.
            buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
            continue;
        }
        if (status != 0)
            return false;
        const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
        const ULONG_PTR self = GetCurrentProcessId();
        for (ULONG_PTR i = 0; i < table->numberOfHandles; ++i)
        {
            // The table covers the whole system, so entries of other processes are skipped.
            if (table->handles[i].uniqueProcessId == self)
                handles.push_back(reinterpret_cast<HANDLE>(table->handles[i].handleValue));
        }
        return true;
    }
    return false;
}

// GetHandleInformation fails for a value that is not an open handle, so its success alone marks a
// value as held.
void ProbedHandles(std::vector<HANDLE>& handles)
{
    // Kernel handle values are multiples of 4; this covers 65535 open handles.
    for (UINT_PTR value = 4; value < 0x40000; value += 4)
    {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            handles.push_back(reinterpret_cast<HANDLE>(value));
    }
}
} // namespace

HandleCensus TakeHandleCensus()
{
    std::vector<HANDLE> handles;
    handles.reserve(1024);
    if (!ListedHandles(handles))
    {
        handles.clear();
        ProbedHandles(handles);
    }
    HandleCensus census;
    // A handle whose type query fails, for example because it was closed after the listing, is
    // still counted, under "(unnamed)".
    for (HANDLE handle : handles)
        ++census[TypeName(handle)];
    return census;
}

size_t TotalHandles(const HandleCensus& census)
{
    size_t total = 0;
    for (const auto& [type, count] : census)
        total += count;
    return total;
}

HandleCensus HandleGrowth(const HandleCensus& earlier, const HandleCensus& later)
{
    HandleCensus growth;
    for (const auto& [type, count] : later)
    {
        const auto before = earlier.find(type);
        // A type missing from the earlier census counts as 0. Event going from 3 to 5 yields 2,
        // and a type that shrank is left out, which also keeps the unsigned subtraction from
        // wrapping.
        const size_t was = before == earlier.end() ? 0 : before->second;
        if (count > was)
            growth[type] = count - was;
    }
    return growth;
}

std::string DescribeHandles(const HandleCensus& census)
{
    std::string text;
    for (const auto& [type, count] : census)
    {
        if (!text.empty())
            text += ", ";
        // Units outside ASCII become '?', one for each unit, so the text stays plain ASCII.
        for (wchar_t unit : type)
            text += unit < 0x80 ? static_cast<char>(unit) : '?';
        text += " " + std::to_string(count);
    }
    return text.empty() ? "none" : text;
}
