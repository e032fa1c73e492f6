#include "LinkFixture.h"

#include <optional>

// Where the companion is looked for, and how a running one is recognised.

namespace
{
struct RegisteredValue
{
    const char* what;
    // No key at all when false.
    bool keyExists;
    // No default value when false.
    bool valueExists;
    DWORD type;
    std::vector<BYTE> data;
    // Expected companionPath; none when the registration gives no folder.
    std::optional<std::wstring> companionPath;
};

std::vector<RegisteredValue> RegisteredValues()
{
    auto text = [](const std::wstring& value) { return TextBytes(value + L'\0'); };
    // 1023 units and the terminating zero fill the 2048 bytes exactly.
    const std::wstring longFolder = L"C:\\" + std::wstring(1006, L'f') + L"\\";
    const std::wstring longest = longFolder + L"RiVudezer.dll";
    return {
        {"a registered module path", true, true, REG_SZ, text(L"C:\\Apps\\Tool\\RiVudezer.dll"),
         L"C:\\Apps\\Tool\\RaVedozud.exe"},
        {"a value without a backslash", true, true, REG_SZ, text(L"RiVudezer.dll"),
         L"RaVedozud.exe"},
        {"a value that ends in a backslash", true, true, REG_SZ, text(L"C:\\Apps\\Tool\\"),
         L"C:\\Apps\\Tool\\RaVedozud.exe"},
        {"an expandable value is taken as stored", true, true, REG_EXPAND_SZ,
         text(L"%ProgramFiles%\\Tool\\RiVudezer.dll"), L"%ProgramFiles%\\Tool\\RaVedozud.exe"},
        {"an empty value", true, true, REG_SZ, {}, L"RaVedozud.exe"},
        {"a value without its terminating zero", true, true, REG_SZ,
         TextBytes(L"C:\\Apps\\Tool\\RiVudezer.dll"), L"C:\\Apps\\Tool\\RaVedozud.exe"},
        {"a value of 1023 characters", true, true, REG_SZ, text(longest),
         longFolder + L"RaVedozud.exe"},
        {"a value of 1024 characters", true, true, REG_SZ, text(longest + L"x"), std::nullopt},
        {"a value that is not text", true, true, REG_DWORD, {1, 2, 3, 4}, std::nullopt},
        {"no default value", true, false, REG_SZ, {}, std::nullopt},
        {"no registration", false, false, REG_SZ, {}, std::nullopt},
    };
}

std::wstring PathOrNone(const CoTaskString& path)
{
    return path ? std::wstring(path.Get()) : L"(none)";
}
} // namespace

TEST_F(LinkFixture, CompanionPathFollowsTheRegisteredModule)
{
    // A companion already runs and outlives every link, so no set-up below
    // starts one from the made-up folders.
    OwnedProcess running = OwnedProcess::Start(
        L"\"" + InstallCompanionCopy(Folder(L"running"), CompanionFileName, {}) +
        L"\" --ignore-unload 1 --lifetime-ms 60000 --ready \"" + scratch_ + L"ready.txt\"");
    ASSERT_TRUE(running);
    ASSERT_TRUE(WaitForLine(scratch_ + L"ready.txt", 10000));

    for (const RegisteredValue& value : RegisteredValues())
    {
        SCOPED_TRACE(value.what);
        ASSERT_TRUE(IsCompanionRunning());
        if (!value.keyExists)
            registration_.RemoveKey();
        else if (!value.valueExists)
        {
            registration_.SetPath(L"C:\\placeholder.dll");
            registration_.RemoveValue();
        }
        else
            registration_.SetValue(value.type, value.data);

        OpenLinkNow();
        EXPECT_TRUE(TheLinkState().linkOpen.load());
        EXPECT_NE(TheLinkState().channel.get(), nullptr);
        EXPECT_EQ(PathOrNone(TheLinkState().companionPath),
                  value.companionPath ? *value.companionPath : L"(none)");

        CloseCompanionLink();
        EXPECT_FALSE(TheLinkState().linkOpen.load());
        EXPECT_EQ(TheLinkState().channel.get(), nullptr);
        EXPECT_FALSE(TheLinkState().companionPath);
    }
}

TEST_F(LinkFixture, RunningCompanionIsFoundByItsFileNameInAnyCase)
{
    struct Executable
    {
        const wchar_t* name;
        bool isCompanion;
    };
    const Executable executables[] = {
        {L"RaVedozud.exe", true},   {L"RAVEDOZUD.EXE", true},   {L"ravedozud.exe", true},
        {L"RaVedozud2.exe", false}, {L"xRaVedozud.exe", false},
    };
    int folder = 0;
    for (const Executable& executable : executables)
    {
        std::string what(executable.name, executable.name + wcslen(executable.name));
        SCOPED_TRACE(what);
        ASSERT_FALSE(IsCompanionRunning()) << "a companion from elsewhere runs";

        // Names that differ in case only would be one file in one folder.
        const std::wstring dir = Folder(L"name" + std::to_wstring(folder++));
        OwnedProcess process =
            OwnedProcess::Start(L"\"" + InstallCompanionCopy(dir, executable.name, {}) +
                                L"\" --lifetime-ms 60000 --ready \"" + dir + L"ready.txt\"");
        ASSERT_TRUE(process);
        ASSERT_TRUE(WaitForLine(dir + L"ready.txt", 10000));

        EXPECT_EQ(IsCompanionRunning(), executable.isCompanion);

        process.End();
        EXPECT_FALSE(IsCompanionRunning());
    }
}
