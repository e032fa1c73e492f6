// The Explorer stand-in as a vendor runs it: a real installation registered
// with regsvr32, the handler created through its registration, the
// reference companion started by the handler itself, and the output read
// back as text.

#include "support/Installation.h"

#include "link/Messages.h"
#include "platform/Raii.h"

#include "support/HandlerRegistration.h"
#include "support/IconFile.h"
#include "support/ReplyText.h"
#include "support/TestPaths.h"
#include "support/TestText.h"
#include "tools/PngWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// The tests rely on the order of these lines, as the title and each entry take one offset in turn:
// Corvane 0, Copy path 1, Size 2, Checksums 3, SHA-256 4. The lines files and end take none, which
// leaves the five identifiers expected below.
const wchar_t* const Definition = L"title \"Corvane\"\n"
                                  L"files *\n"
                                  L"item \"Copy path\" copy-path\n"
                                  L"item \"Size\" size\n"
                                  L"submenu \"Checksums\"\n"
                                  L"item \"SHA-256\" sha256\n"
                                  L"end\n";

class StandInTest : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        installation = std::make_unique<Installation>(L"stand-in-installation");
        installation->WriteDefinition(Definition);
        files = MakeScratchDir(L"stand-in files & more");
        WriteTextFile(files + L"notes.txt", L"hello");
        // A file big enough that its checksum arrives while the stand-in
        // watches.
        UniqueHandle big(CreateFileW((files + L"big.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size{};
        // 64 times 2 to the 20th is 67,108,864 bytes. Moving the pointer there and setting the end
        // of file gives the file its size without writing any data.
        size.QuadPart = 64LL << 20;
        SetFilePointerEx(big.Get(), size, nullptr, FILE_BEGIN);
        SetEndOfFile(big.Get());
        // Only recorded here; SetUp then fails every test if the registration did not succeed. The
        // handle to big.bin, which shares no access, closes as this function returns and so before
        // a test needs the file.
        registered = RunProgram(L"regsvr32 /s \"" + installation->Dll() + L"\"").exitCode == 0;
    }

    static void TearDownTestSuite()
    {
        // Has to come before the reset, because regsvr32 loads the DLL from the installation to
        // unregister it.
        RunProgram(L"regsvr32 /s /u \"" + installation->Dll() + L"\"");
        installation.reset();
    }

    void SetUp() override { ASSERT_TRUE(registered); }

    static ProgramRun StandIn(const std::wstring& arguments)
    {
        return RunProgram(L"\"" + BinDir() + L"rightclick.exe\" " + arguments);
    }

    // Runs the stand-in with the installation's companion replaced by the
    // scripted one (tests/support/TestCompanion.cpp), which logs every
    // request and answers each menu request with reply, a companion that
    // knows nothing of the kit; the reference companion is put back after.
    static ProgramRun StandInWithScriptedCompanion(const std::wstring& reply,
                                                   const std::wstring& arguments, std::wstring& log)
    {
        installation->StopCompanion();
        const std::wstring dir = installation->Dir();
        const std::wstring logFile = dir + L"scripted.log";
        DeleteFileW(logFile.c_str());
        WriteTextFile(dir + L"reply.xml", reply);
        WriteTextFile(installation->Companion() + L".args",
                      L"--reply " + dir + L"reply.xml\n--log " + logFile + L"\n");
        EXPECT_TRUE(CopyFileW((BinDir() + L"test_companion.exe").c_str(),
                              installation->Companion().c_str(), FALSE));
        const ProgramRun run = StandIn(L"--unload " + arguments);
        // The scripted companion leaves on the unload request.
        for (int i = 0; i < 100; ++i)
        {
            log = ReadTextFile(logFile);
            if (CopyFileW((BinDir() + L"RaVedozud.exe").c_str(), installation->Companion().c_str(),
                          FALSE))
                break;
            Sleep(50);
        }
        DeleteFileW((installation->Companion() + L".args").c_str());
        return run;
    }

    static std::unique_ptr<Installation> installation;
    static std::wstring files;
    static bool registered;
};

// The RGB pixels of a picture the stand-in saved (stored deflate blocks, no
// filter on any row), row after row; empty when it is not such a picture.
std::vector<uint8_t> PictureRgb(const std::wstring& path, unsigned& width, unsigned& height)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    std::vector<uint8_t> png(GetFileSize(file.Get(), nullptr));
    DWORD read = 0;
    if (!file || png.size() < 33 ||
        !ReadFile(file.Get(), png.data(), static_cast<DWORD>(png.size()), &read, nullptr) ||
        read != png.size())
        return {};
    auto be32 = [&](size_t at) {
        return (uint32_t(png[at]) << 24) | (uint32_t(png[at + 1]) << 16) |
               (uint32_t(png[at + 2]) << 8) | png[at + 3];
    };
    width = be32(16);
    height = be32(20);
    std::vector<uint8_t> zlib;
    for (size_t at = 8; at + 12 <= png.size();)
    {
        const uint32_t length = be32(at);
        if (std::string(reinterpret_cast<const char*>(&png[at + 4]), 4) == "IDAT")
            zlib.insert(zlib.end(), png.begin() + static_cast<long>(at + 8),
                        png.begin() + static_cast<long>(at + 8 + length));
        at += 12 + length;
    }
    std::vector<uint8_t> raw;
    for (size_t at = 2; at + 5 <= zlib.size();)
    {
        const bool last = zlib[at] & 1;
        const size_t length = zlib[at + 1] | (zlib[at + 2] << 8);
        raw.insert(raw.end(), zlib.begin() + static_cast<long>(at + 5),
                   zlib.begin() + static_cast<long>(at + 5 + length));
        at += 5 + length;
        if (last)
            break;
    }
    std::vector<uint8_t> rgb;
    const size_t stride = size_t(width) * 3 + 1;
    for (size_t row = 0; row < height && (row + 1) * stride <= raw.size(); ++row)
        rgb.insert(rgb.end(), raw.begin() + static_cast<long>(row * stride + 1),
                   raw.begin() + static_cast<long>((row + 1) * stride));
    return rgb;
}

std::unique_ptr<Installation> StandInTest::installation;
std::wstring StandInTest::files;
bool StandInTest::registered = false;
} // namespace

TEST_F(StandInTest, PrintsTheMenuTheLiveUpdatesAndWhatTheCompanionDid)
{
    const std::wstring file = files + L"big.bin";
    ProgramRun run =
        StandIn(L"--watch 6 --check --invoke-caption \"sha-256\" --unload \"" + file + L"\"");
    const std::wstring& out = run.output;
    EXPECT_EQ(run.exitCode, 0u) << Narrow(out);
    const wchar_t* expected[] = {
        L"QueryContextMenu(idCmdFirst 28672, idCmdLast 32767, CMF_EXPLORE) = 0x00000005",
        L"5 identifiers used",
        L"  --------\n  \"Corvane\"  id 28672  offset 0 (0x0)  string  enabled  submenu:\n",
        L"      \"Copy path\"  id 28673  offset 1 (0x1)  radiocheck  enabled\n",
        L"      \"Checksums\"  id 28675  offset 3 (0x3)  radiocheck  enabled  submenu:\n",
        L"          \"SHA-256: working...\"  id 28676  offset 4 (0x4)  radiocheck  grayed\n",
        L"  \"&Open\"  (host entry)  string  enabled\n",
        L"offset 4 (0x4): caption 'SHA-256: working...' -> 'SHA-256: ",
        L"grayed -> enabled",
        L"InvokeCommand(offset 4) = 0x00000000",
        L"reply 1 (the answer to the menu request): The handler builds the menu",
        L"reply 2 (an update): The update thread applies",
        L"Asked COM to unload unused DLLs",
    };
    for (const wchar_t* part : expected)
        EXPECT_NE(out.find(part), std::wstring::npos) << Narrow(part) << "\nin:\n" << Narrow(out);

    // The handler started the companion beside the DLL it was loaded from;
    // the companion ran the command and heard the handler let go. The
    // checksum is worked out off the companion's thread and may be logged
    // after the unload, which follows the command by its grace period.
    std::wstring log;
    for (int i = 0; i < 100; ++i)
    {
        log = installation->CompanionLog();
        if (log.find(L"unload") != std::wstring::npos &&
            log.find(L"command 4 \"SHA-256\": ") != std::wstring::npos)
            break;
        Sleep(50);
    }
    EXPECT_NE(log.find(L"menu request: " + file), std::wstring::npos) << Narrow(log);
    EXPECT_NE(log.find(L"command 4 \"SHA-256\": "), std::wstring::npos) << Narrow(log);
    EXPECT_NE(log.find(L"unload: the handler has let go of the link"), std::wstring::npos);
}

// The package's surrogate serves the command on Windows; the stand-in
// registers its class for its own process from the classic handler's DLL,
// with nothing of it in the registry.
TEST_F(StandInTest, DrivesTheWindows11CommandAndInvokesAnEntryByCaption)
{
    ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, CommandClassKey().c_str(), nullptr, RRF_RT_ANY,
                           nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    const std::wstring file = files + L"notes.txt";
    ProgramRun run = StandIn(L"--windows11 --invoke-caption \"copy path\" \"" + file + L"\"");
    const std::wstring& out = run.output;
    EXPECT_EQ(run.exitCode, 0u) << Narrow(out);
    const std::wstring servedFrom =
        L"The command's class is registered for this process from " + installation->Dll() + L"\n";
    const wchar_t* expected[] = {
        servedFrom.c_str(),
        L"Right-click in the Windows 11 menu on ",
        L"GetState(fOkToBeSlow FALSE) = 0x8000000A\n",
        L"GetState(fOkToBeSlow TRUE) = 0x00000000 after ",
        L"s: enabled\n",
        L"Menu:\n  \"Corvane\"  id 28672  offset 0 (0x0)  string  enabled  submenu:\n",
        L"      \"Copy path\"  id 28673  offset 1 (0x1)  string  enabled\n",
        L"      \"Checksums\"  id 28675  offset 3 (0x3)  string  enabled  submenu:\n",
        L"          \"SHA-256",
        L"Invoke(offset 1, 'Copy path') = 0x00000000",
    };
    for (const wchar_t* part : expected)
        EXPECT_NE(out.find(part), std::wstring::npos) << Narrow(part) << "\nin:\n" << Narrow(out);

    std::wstring log;
    for (int i = 0; i < 100; ++i)
    {
        log = installation->CompanionLog();
        if (log.find(L"command 1 ") != std::wstring::npos)
            break;
        Sleep(50);
    }
    EXPECT_NE(log.find(L"menu request: " + file), std::wstring::npos) << Narrow(log);
    EXPECT_NE(log.find(L"command 1 \"Copy path\""), std::wstring::npos) << Narrow(log);
}

// The reference companion, a process of its own, computes the checksum after
// its first reply; the Windows 11 menu's held entry shows the update.
TEST_F(StandInTest, TheWindows11MenuShowsTheLiveUpdatesWhileItIsHeld)
{
    const std::wstring file = files + L"big.bin";
    ProgramRun run =
        StandIn(L"--windows11 --watch 6 --invoke-caption \"sha-256\" \"" + file + L"\"");
    const std::wstring& out = run.output;
    EXPECT_EQ(run.exitCode, 0u) << Narrow(out);
    const wchar_t* expected[] = {
        L"          \"SHA-256: working...\"  id 28676  offset 4 (0x4)  string  grayed\n",
        L"Watching for live updates for 6 s:\n",
        L"offset 4 (0x4): caption 'SHA-256: working...' -> 'SHA-256: ",
        L"grayed -> enabled",
        L"Invoke(offset 4, 'SHA-256: ",
    };
    for (const wchar_t* part : expected)
        EXPECT_NE(out.find(part), std::wstring::npos) << Narrow(part) << "\nin:\n" << Narrow(out);
    EXPECT_EQ(out.find(L"Invoke(offset 4, 'SHA-256: working"), std::wstring::npos) << Narrow(out);
}

// Without the classic handler's registration there is no DLL to take the
// command from: the stand-in says what to register and exits with 3.
TEST_F(StandInTest, SaysWhatToRegisterForTheWindows11Command)
{
    ASSERT_EQ(RunProgram(L"regsvr32 /s /u \"" + installation->Dll() + L"\"").exitCode, 0u);
    ProgramRun run = StandIn(L"--windows11 \"" + files + L"notes.txt\"");
    registered = RunProgram(L"regsvr32 /s \"" + installation->Dll() + L"\"").exitCode == 0;
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_NE(run.output.find(L"cannot register the Windows 11 command's class for this process: "
                              L"the classic handler is not registered: register the classic "
                              L"handler first (install.cmd, or regsvr32 RiVudezer.dll), which "
                              L"writes HKEY_CLASSES_ROOT\\CLSID\\"),
              std::wstring::npos)
        << Narrow(run.output);
    EXPECT_EQ(run.output.find(L"Right-click"), std::wstring::npos) << Narrow(run.output);
}

TEST_F(StandInTest, PrintsItsUsageForHelp)
{
    ProgramRun run = StandIn(L"--help");
    EXPECT_EQ(run.exitCode, 0u) << Narrow(run.output);
    for (const wchar_t* part : {L"usage: rightclick [--first N]", L"  --windows11 ", L"  --check ",
                                L"  --help ", L"Exit code: 0"})
        EXPECT_NE(run.output.find(part), std::wstring::npos) << Narrow(part) << "\nin:\n"
                                                             << Narrow(run.output);
    EXPECT_EQ(run.output.find(L"unknown"), std::wstring::npos) << Narrow(run.output);
    // A wrong command line is still one.
    EXPECT_EQ(StandIn(L"--helpful").exitCode, 2u);
}

// --check judges the replies to this process's own requests: another
// process that right-clicks while this one watches gets replies of its own,
// which are listed as such and not checked as updates of this menu.
TEST_F(StandInTest, ChecksOnlyTheRepliesForItsOwnMenu)
{
    const std::wstring output = MakeScratchDir(L"stand-in check") + L"output.txt";
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    UniqueHandle out(CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(out);
    std::wstring line =
        L"\"" + BinDir() + L"rightclick.exe\" --watch 5 --check \"" + files + L"big.bin\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.Get();
    startup.hStdError = out.Get();
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &started));
    const UniqueHandle watcher(started.hProcess);
    const UniqueHandle thread(started.hThread);
    out.Reset();

    // Another host right-clicks while the first one's menu is open.
    Sleep(2000);
    const ProgramRun other = StandIn(L"\"" + files + L"notes.txt\"");
    EXPECT_EQ(other.exitCode, 0u) << Narrow(other.output);
    ASSERT_EQ(WaitForSingleObject(watcher.Get(), 60000), WAIT_OBJECT_0);
    const std::wstring text = ReadTextFile(output);
    EXPECT_NE(text.find(L"reply 1 (the answer to the menu request): The handler builds the menu"),
              std::wstring::npos)
        << Narrow(text);
    EXPECT_NE(text.find(L" (for another process's menu): not checked\n"), std::wstring::npos)
        << Narrow(text);
    // Every reply checked as an update of this menu is one it applies whole
    // ("applies N item(s)"), not another menu's reply read as a broken update.
    for (size_t at = text.find(L" (an update): "); at != std::wstring::npos;
         at = text.find(L" (an update): ", at + 1))
    {
        const std::wstring verdict = text.substr(at + 14, text.find(L'\n', at) - at - 14);
        wchar_t* rest = nullptr;
        const wchar_t* number = verdict.c_str() + 26;
        EXPECT_EQ(verdict.compare(0, 26, L"The update thread applies "), 0) << Narrow(verdict);
        if (verdict.size() > 26)
            wcstol(number, &rest, 10);
        EXPECT_TRUE(rest != nullptr && rest != number &&
                    std::wstring(rest).rfind(L" item(s)", 0) == 0)
            << Narrow(verdict);
    }
}

TEST_F(StandInTest, SavesAPictureOfTheOpenMenu)
{
    const std::wstring picture = files + L"menu.png";
    // Without this, a picture already there could pass for the one this run should save.
    DeleteFileW(picture.c_str());
    ProgramRun run = StandIn(L"--picture \"" + picture + L"\" \"" + files + L"notes.txt\"");
    EXPECT_EQ(run.exitCode, 0u) << Narrow(run.output);
    EXPECT_NE(run.output.find(L"Picture of the menu saved to"), std::wstring::npos);

    UniqueHandle file(CreateFileW(picture.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    // Covers the 8-byte signature, the length and type of the first chunk, and the width and
    // height that open its data at bytes 16 and 20.
    unsigned char header[24] = {};
    DWORD read = 0;
    ReadFile(file.Get(), header, sizeof(header), &read, nullptr);
    ASSERT_EQ(read, sizeof(header));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header) + 1, 3), "PNG");
    // PNG stores numbers with the highest byte first: the bytes 0, 0, 1, 44 mean 256 + 44 = 300.
    const unsigned width = (header[16] << 24) | (header[17] << 16) | (header[18] << 8) | header[19];
    const unsigned height =
        (header[20] << 24) | (header[21] << 16) | (header[22] << 8) | header[23];
    // The host's popup and the companion's submenu beside it.
    EXPECT_GT(width, 150u);
    EXPECT_GT(height, 80u);
    EXPECT_LT(width, 1280u);
}

TEST_F(StandInTest, AnswersTheHandlersMessageBoxAndPrintsItsText)
{
    // The misspelt keyword is on the third line, the line number the message box has to name.
    installation->WriteDefinition(L"title \"T\"\nfiles *\nitme \"A\" size\n");
    ProgramRun run = StandIn(L"\"" + files + L"notes.txt\"");
    // Restored before anything is checked, as the other tests use the same installation.
    installation->WriteDefinition(Definition);
    EXPECT_EQ(run.exitCode, 0u) << Narrow(run.output);
    EXPECT_NE(run.output.find(L"The handler showed a message box, answered with OK: "
                              L"Error: RaVedozud: RaVedozud.menu line 3: unknown keyword 'itme'"),
              std::wstring::npos)
        << Narrow(run.output);
    EXPECT_NE(run.output.find(L"= 0x00000000"), std::wstring::npos);
}

// A registration for the user alone, which Wine's classes root does not
// show, is named as the reason.
TEST_F(StandInTest, TellsWhenTheHandlerIsNotRegistered)
{
    ASSERT_EQ(RunProgram(L"regsvr32 /s /u \"" + installation->Dll() + L"\"").exitCode, 0u);
    ProgramRun run = StandIn(L"\"" + files + L"notes.txt\"");
    const std::wstring userKey = L"Software\\Classes\\" + HandlerServerKey();
    UniqueKey key;
    const bool userRegistered =
        RegCreateKeyExW(HKEY_CURRENT_USER, userKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        key.Put(), nullptr) == ERROR_SUCCESS;
    ProgramRun forTheUser = StandIn(L"\"" + files + L"notes.txt\"");
    key.Reset();
    RegDeleteKeyW(HKEY_CURRENT_USER, userKey.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + HandlerClassKey()).c_str());
    registered = RunProgram(L"regsvr32 /s \"" + installation->Dll() + L"\"").exitCode == 0;
    ASSERT_TRUE(userRegistered);
    const wchar_t* const forTheUserOnly = L"It is registered for the user alone";
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_NE(run.output.find(L"gives 0x80040154 (class not registered)"), std::wstring::npos)
        << Narrow(run.output);
    EXPECT_EQ(run.output.find(forTheUserOnly), std::wstring::npos) << Narrow(run.output);
    EXPECT_EQ(forTheUser.exitCode, 3u);
    EXPECT_NE(forTheUser.output.find(forTheUserOnly), std::wstring::npos)
        << Narrow(forTheUser.output);
}

// A path the stand-in cannot take ends the run with the reason, before the
// handler or the command is created, and nothing else is right-clicked in
// its place (an empty path parses as the desktop, "::{...}" as a virtual
// folder).
TEST_F(StandInTest, RefusesAPathItCannotTakeAndRightClicksNothingElse)
{
    const std::wstring longName = files + std::wstring(1222 - files.size() - 4, L'n') + L".txt";
    const struct
    {
        const char* what;
        std::wstring arguments;
        const wchar_t* reason;
    } cases[] = {
        {"empty", L"\"\"", L"an empty path names no file"},
        {"blank", L"\"  \"", L"an empty path names no file"},
        {"1,222 characters", L"\"" + longName + L"\"", L"(1222 characters): it is too long"},
        {"missing", L"\"" + files + L"missing.txt\"", L"there is no such file or folder"},
        {"missing folder", L"\"" + files + L"none\\notes.txt\"",
         L"there is no such file or folder"},
        {"virtual folder", L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}",
         L"it is not a file-system path"},
        {"stream", L"\"" + files + L"notes.txt:extra\"", L"it is not a file-system path"},
        {"wildcard", L"\"" + files + L"*.txt\"", L"it is not a file-system path"},
        {"device", L"\\\\.\\NUL", L"it is not a file-system path"},
        {"second of two", L"\"" + files + L"notes.txt\" \"\"", L"an empty path names no file"},
        {"Windows 11 menu", L"--windows11 \"\"", L"an empty path names no file"},
    };
    for (const auto& c : cases)
    {
        const ProgramRun run = StandIn(c.arguments);
        EXPECT_EQ(run.exitCode, 3u) << c.what << ": " << Narrow(run.output);
        EXPECT_NE(run.output.find(L"cannot right-click "), std::wstring::npos)
            << c.what << ": " << Narrow(run.output);
        EXPECT_NE(run.output.find(c.reason), std::wstring::npos)
            << c.what << ": " << Narrow(run.output);
        EXPECT_EQ(run.output.find(L"Right-click"), std::wstring::npos)
            << c.what << ": " << Narrow(run.output);
    }

    // Taken: a folder, named with a closing '.'.
    const ProgramRun folder = StandIn(L"--windows11 \"" + files + L".\"");
    EXPECT_EQ(folder.output.find(L"cannot right-click"), std::wstring::npos)
        << Narrow(folder.output);
}

TEST(PngWriter, WritesChunksAReaderAccepts)
{
    const unsigned char check[] = "123456789";
    // The well-known check value of CRC-32 for these nine digits; the length leaves out the
    // terminating zero.
    EXPECT_EQ(Crc32(check, 9), 0xCBF43926u);

    // Two rows of two pixels, three bytes each: red and green, then blue and a dark mixed colour.
    std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    std::vector<uint8_t> png = EncodePng(2, 2, rgb);
    // Signature 8, IHDR 12 + 13 = 25, and an empty IEND 12; anything beyond that is room for the
    // image data.
    ASSERT_GT(png.size(), 8u + 25u + 12u);
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    // Walk the chunks: each length, type and CRC must agree.
    size_t at = 8;
    std::vector<std::string> types;
    std::vector<uint8_t> idat;
    // Twelve bytes are the least a chunk can take: length, type and CRC, four each.
    while (at + 12 <= png.size())
    {
        const uint32_t length =
            (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        const std::string type(png.begin() + static_cast<long>(at + 4),
                               png.begin() + static_cast<long>(at + 8));
        const size_t end = at + 8 + length;
        // Checked before the CRC is read, so a wrong length cannot lead past the end of the
        // buffer. For IHDR at 8, end is 8 + 8 + 13 = 29 and the next chunk starts at 33.
        ASSERT_LE(end + 4, png.size());
        const uint32_t crc =
            (png[end] << 24) | (png[end + 1] << 16) | (png[end + 2] << 8) | png[end + 3];
        // The CRC covers type and data but not the length field, hence the start at 4 and the 4
        // added bytes.
        EXPECT_EQ(crc, Crc32(png.data() + at + 4, length + 4)) << type;
        if (type == "IDAT")
            idat.assign(png.begin() + static_cast<long>(at + 8),
                        png.begin() + static_cast<long>(end));
        types.push_back(type);
        at = end + 4;
    }
    EXPECT_EQ(at, png.size());
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // zlib header, one final stored block of the two filtered rows.
    ASSERT_EQ(idat.size(), 2u + 5u + 14u + 4u);
    EXPECT_EQ(idat[0], 0x78);
    // A zlib header is valid only if its two bytes, read as one big-endian number, are divisible
    // by 31.
    EXPECT_EQ((idat[0] * 256 + idat[1]) % 31, 0);
    // The lowest bit marks the final block, and the two zero bits above it say that the data is
    // stored uncompressed.
    EXPECT_EQ(idat[2], 1);
    // Two rows of one filter byte and six colour bytes make 14. The length is stored low byte
    // first and followed by its complement: 0x000E, then 0xFFF1.
    EXPECT_EQ(idat[3] | (idat[4] << 8), 14);
    EXPECT_EQ((idat[5] | (idat[6] << 8)) ^ 0xFFFF, 14);
    // Data starts after 2 + 5 header bytes; the 0 before each row means that no filter is applied.
    EXPECT_EQ(std::vector<uint8_t>(idat.begin() + 7, idat.begin() + 21),
              (std::vector<uint8_t>{0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 10, 20, 30}));
}

// Three files selected: the stand-in prints the paths the handler hands on,
// in the host's order, while a companion that knows nothing of the kit gets
// exactly the request it always got, the first path alone. The entries it
// names icons for show their bitmaps, in the printed tree and in the
// picture of the real popup; the others show none.
TEST_F(StandInTest, PrintsTheSelectionAndTheEntriesBitmapsAndThePictureShowsThem)
{
    const std::wstring icon = files + L"tool.ico";
    ASSERT_TRUE(WriteTestIcon(icon));
    // The folder's name holds an ampersand, which an attribute escapes.
    auto escaped = [](std::wstring text) {
        for (size_t at = text.find(L'&'); at != std::wstring::npos; at = text.find(L'&', at + 1))
            text.replace(at, 1, L"&amp;");
        return text;
    };
    const std::wstring selected[] = {files + L"notes.txt", files + L"big.bin", files + L"a.txt"};
    WriteTextFile(selected[2], L"a");
    // The entry with the icon is not the first: the popup opens the submenu
    // with its first entry highlighted, which Wine draws with the bitmap's
    // colours inverted.
    const std::wstring reply = ReplyText(
        L"Success", L"<menubar value=\"Corvane\" enabled=\"true\">" +
                        MenuElement(L"item", L"Plain", L"true") +
                        L"<item value=\"With icon\" enabled=\"true\" icon=\"" + escaped(icon) +
                        L"\"/><item value=\"Unreadable\" enabled=\"true\" icon=\"" +
                        escaped(files) + L"none.ico\"/></menubar>");
    const std::wstring picture = files + L"icons.png";
    DeleteFileW(picture.c_str());
    std::wstring log;
    const ProgramRun run =
        StandInWithScriptedCompanion(reply,
                                     L"--picture \"" + picture + L"\" \"" + selected[0] + L"\" \"" +
                                         selected[1] + L"\" \"" + selected[2] + L"\"",
                                     log);
    const std::wstring& out = run.output;
    EXPECT_EQ(run.exitCode, 0u) << Narrow(out);
    const std::wstring expected[] = {
        L"Selection (3 paths, in the host's order; the request names the first):\n  " +
            selected[0] + L"\n  " + selected[1] + L"\n  " + selected[2] + L"\n",
        // It was started for this right-click, so the selection is written
        // beside the request, where only a companion that reads it looks.
        L"The whole selection was written beside the request, for a companion that reads it (3 "
        L"paths):\n",
        L"      \"Plain\"  id 28673  offset 1 (0x1)  radiocheck  enabled\n"
        L"      \"With icon\"  id 28674  offset 2 (0x2)  radiocheck  enabled\n        (bitmap " +
            std::to_wstring(GetSystemMetrics(SM_CXSMICON)) + L"x" +
            std::to_wstring(GetSystemMetrics(SM_CYSMICON)) + L")\n" +
            L"      \"Unreadable\"  id 28675  offset 3 (0x3)  radiocheck  enabled\n  --------\n",
        L"Picture of the menu saved to",
    };
    for (const std::wstring& part : expected)
        EXPECT_NE(out.find(part), std::wstring::npos) << Narrow(part) << "\nin:\n" << Narrow(out);
    EXPECT_NE(log.find(MenuRequest(selected[0].c_str()) + L"\n"), std::wstring::npos)
        << Narrow(log);
    EXPECT_EQ(log.find(L"big.bin"), std::wstring::npos) << Narrow(log);

    // The icon's opaque red half, drawn by the popup beside its entry.
    unsigned width = 0;
    unsigned height = 0;
    const std::vector<uint8_t> rgb = PictureRgb(picture, width, height);
    ASSERT_EQ(rgb.size(), size_t(width) * height * 3);
    size_t red = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        red += rgb[i] == 255 && rgb[i + 1] == 0 && rgb[i + 2] == 0 ? 1 : 0;
    EXPECT_GE(red, size_t(TestIconSize / 2) * (TestIconSize - 1) * 3 / 4)
        << "the picture shows no icon";
}

// The reference companion's menu definition names an icon: through the kit,
// the classic menu's entry shows its bitmap and the Windows 11 menu's gives
// its location (the kit writes an .ico file with its index 0); an entry
// without one shows none in either.
TEST_F(StandInTest, AnIconTheMenuDefinitionNamesShowsInBothMenus)
{
    const std::wstring icon = files + L"tool.ico";
    ASSERT_TRUE(WriteTestIcon(icon));
    installation->WriteDefinition(L"title \"Corvane\"\nfiles *\nitem \"Copy path\" icon \"" + icon +
                                  L"\" copy-path\nitem \"Size\" size\n");
    const std::wstring file = files + L"notes.txt";
    const ProgramRun classic = StandIn(L"--unload \"" + file + L"\"");
    const ProgramRun windows11 = StandIn(L"--windows11 --unload \"" + file + L"\"");
    installation->WriteDefinition(Definition);
    EXPECT_EQ(classic.exitCode, 0u) << Narrow(classic.output);
    EXPECT_EQ(windows11.exitCode, 0u) << Narrow(windows11.output);
    const std::wstring bitmap = L"(bitmap " + std::to_wstring(GetSystemMetrics(SM_CXSMICON)) +
                                L"x" + std::to_wstring(GetSystemMetrics(SM_CYSMICON)) + L")";
    const std::wstring classicEntries =
        L"      \"Copy path\"  id 28673  offset 1 (0x1)  radiocheck  enabled\n        " + bitmap +
        L"\n      \"Size";
    EXPECT_NE(classic.output.find(classicEntries), std::wstring::npos)
        << Narrow(classicEntries) << "\nin:\n"
        << Narrow(classic.output);
    const std::wstring commandEntries =
        L"      \"Copy path\"  id 28673  offset 1 (0x1)  string  enabled\n        (icon " + icon +
        L",0)\n      \"Size";
    EXPECT_NE(windows11.output.find(commandEntries), std::wstring::npos)
        << Narrow(commandEntries) << "\nin:\n"
        << Narrow(windows11.output);
}

// Three files selected, through the stand-in and the reference companion on
// the kit, in both menus: its menu callback gets all three paths in the
// order the host gives them (its log names them), and the command's object
// gives the same three (its copy-path command copies all of them): with the
// companion running already, which has said what it takes, and for the
// right-click that starts it, which has had no chance to say so.
TEST_F(StandInTest, AKitCompanionGetsTheWholeSelectionInBothMenus)
{
    const std::wstring selected[] = {files + L"notes.txt", files + L"big.bin", files + L"a.txt"};
    WriteTextFile(selected[2], L"a");
    const std::wstring arguments = L"--invoke-caption \"copy path\" --unload \"" + selected[0] +
                                   L"\" \"" + selected[1] + L"\" \"" + selected[2] + L"\"";
    // The texts that must follow one another in the log, from the request
    // with the selection on.
    std::vector<std::wstring> expected = {L"menu request: " + selected[0], L"selection of 3 items"};
    for (const std::wstring& path : selected)
        expected.push_back(L"  selected: " + path);
    expected.push_back(L"command 1 \"Copy path\": copied to the clipboard: ");
    for (const std::wstring& path : selected)
        expected.push_back(path);
    for (const bool windows11 : {false, true})
        for (const bool cold : {false, true})
        {
            SCOPED_TRACE(windows11 ? "the Windows 11 menu" : "the classic menu");
            SCOPED_TRACE(cold ? "started for the right-click" : "running already");
            installation->StopCompanion();
            DeleteFileW((installation->Dir() + L"RaVedozud.log").c_str());
            if (!cold)
            {
                EXPECT_EQ(StandIn(L"\"" + selected[0] + L"\"").exitCode, 0u);
            }
            const ProgramRun run = StandIn((windows11 ? L"--windows11 " : L"") + arguments);
            EXPECT_EQ(run.exitCode, 0u) << Narrow(run.output);
            const std::wstring given = L"The whole selection was written beside the request, for a "
                                       L"companion that reads it (3 paths):\n  " +
                                       selected[0] + L"\n  " + selected[1] + L"\n  " + selected[2] +
                                       L"\n";
            EXPECT_NE(run.output.find(given), std::wstring::npos) << Narrow(run.output);
            std::wstring log;
            for (int i = 0; i < 100; ++i)
            {
                log = installation->CompanionLog();
                if (log.find(L"command 1 ") != std::wstring::npos)
                    break;
                Sleep(50);
            }
            size_t at = log.rfind(L"menu request: ");
            at = at == std::wstring::npos ? 0 : at;
            for (const std::wstring& part : expected)
            {
                at = log.find(part, at);
                ASSERT_NE(at, std::wstring::npos) << Narrow(part) << "\nin:\n" << Narrow(log);
                at += part.size();
            }
        }
}
