// replycheck.exe: says what the handler would do with a companion's reply.
//
//   replycheck [--update [--menu FIRST]] [--first N] [--last N] [--range N] FILE...
//
// Each FILE holds one reply (UTF-8 or UTF-16). Without --update a reply is
// checked as the answer to a menu request; with --update as a later reply
// while the menu is shown, matched against the menu built from FIRST when it
// is given. --first and --last are the host's identifier range (default 1 to
// 32767); --range is the host range below which a tree is called too large
// (default 100). Exit code: 0 when the handler can use every reply, 1 when it
// cannot use one, 2 for a wrong command line or a file that cannot be read.

#include "platform/Raii.h"
#include "tools/ReplyCheck.h"
#include "platform/TextFile.h"
#include "tools/ConsoleText.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace
{
const wchar_t* const Usage =
    L"usage: replycheck [--update [--menu FIRST]] [--first N] [--last N] [--range N] FILE...\n";
} // namespace

int wmain(int argc, wchar_t** argv)
{
    ReplyCheckOptions options;
    std::vector<std::wstring> files;
    for (int i = 1; i < argc; ++i)
    {
        const std::wstring option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == L"--update")
            options.kind = CheckedReply::Update;
        else if (option == L"--menu" && hasValue)
        {
            if (!ReadTextFile(argv[++i], options.menuReply))
            {
                Print(std::wstring(L"cannot read ") + argv[i] + L"\n");
                return 2;
            }
        }
        else if ((option == L"--first" || option == L"--last" || option == L"--range") && hasValue)
        {
            UINT& target = option == L"--first"  ? options.firstCommandId
                           : option == L"--last" ? options.lastCommandId
                                                 : options.typicalRange;
            if (!ReadNumber(argv[++i], target))
            {
                Print(L"not a number: " + std::wstring(argv[i]) + L"\n" + Usage);
                return 2;
            }
        }
        else if (option.size() > 2 && option.compare(0, 2, L"--") == 0)
        {
            Print(L"unknown option " + option + L"\n" + Usage);
            return 2;
        }
        else
            files.push_back(option);
    }
    if (files.empty())
    {
        Print(Usage);
        return 2;
    }

    const ComApartment apartment;
    int result = 0;
    for (const std::wstring& file : files)
    {
        std::wstring reply;
        if (!ReadTextFile(file, reply))
        {
            Print(L"cannot read " + file + L"\n");
            result = 2;
            continue;
        }
        ReplyReport report = CheckReply(reply, options);
        Print(file + L": " + FormatReport(report));
        if (!report.usable && result == 0)
            result = 1;
    }
    return result;
}
