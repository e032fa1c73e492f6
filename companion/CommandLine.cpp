#include "companion/CommandLine.h"

#include "platform/Raii.h"

std::wstring QuoteArgument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;

    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }
        if (c == L'"')
        {
            // Each backslash before a quote must be doubled, and the quote
            // itself escaped.
            quoted.append(backslashes * 2 + 1, L'\\');
            quoted += L'"';
        }
        else
        {
            quoted.append(backslashes, L'\\');
            quoted += c;
        }
        backslashes = 0;
    }
    // Backslashes before the closing quote would escape it: double them.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring QuoteProgramName(const std::wstring& program)
{
    return L"\"" + program + L"\"";
}

std::wstring BuildCommandLine(const std::wstring& program,
                              const std::vector<std::wstring>& arguments)
{
    std::wstring line = QuoteProgramName(program);
    for (const std::wstring& argument : arguments)
    {
        line += L' ';
        line += QuoteArgument(argument);
    }
    return line;
}

namespace
{
// The full path of the program to start: a path as it is, a bare name
// looked up the way the system looks up programs (with ".exe" added when the
// name has no extension).
std::wstring ResolveProgram(const std::wstring& program)
{
    if (program.find_first_of(L"\\/:") != std::wstring::npos)
        return program;
    wchar_t found[MAX_PATH] = {};
    DWORD length = SearchPathW(nullptr, program.c_str(), L".exe", MAX_PATH, found, nullptr);
    if (length == 0 || length >= MAX_PATH)
        return program;
    return found;
}
} // namespace

StartedProgram StartProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                            const std::wstring& workingFolder)
{
    StartedProgram result;
    result.application = ResolveProgram(program);
    result.commandLine = BuildCommandLine(result.application, arguments);

    // CreateProcessW may write into the command line, so it gets a copy.
    std::vector<wchar_t> commandLine(result.commandLine.begin(), result.commandLine.end());
    commandLine.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const wchar_t* folder = workingFolder.empty() ? nullptr : workingFolder.c_str();
    // The application name is given so that the system never guesses which
    // part of an unquoted path is the program.
    if (!CreateProcessW(result.application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, folder, &startup, &process))
    {
        result.error = GetLastError();
        return result;
    }
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    result.started = true;
    result.processId = process.dwProcessId;
    return result;
}
