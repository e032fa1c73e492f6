// Per-user registration, in a process of its own: once DllInstall has seen the
// word "user", the module registers for the current user for as long as it
// stays loaded, whatever comes later.

#include "RegistryDump.h"
#include "ServerRegistration.h"
#include "identifiers/Identifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace
{
bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Per user, every key goes to the user's classes and nothing to the
// machine's, the proxy/stub and the type library included, so that a user
// without administrator rights can register.
void ExpectRegisteredPerUser(const LoadedServer& dll)
{
    EXPECT_EQ(DumpScriptKeys(UserClasses), ExpectedScriptKeys(dll.Path()));
    EXPECT_EQ(ExistingRegistrationKeys(UserClasses), RegistrationKeys());
    EXPECT_TRUE(SamePath(TypeLibraryPathUnder(UserClasses), dll.Path()))
        << TypeLibraryPathUnder(UserClasses);
    EXPECT_TRUE(ProxyStubRegistered(UserClasses));
    EXPECT_EQ(ExistingRegistrationKeys(MachineClasses), Lines{});
}

void ExpectUnregistered()
{
    EXPECT_EQ(ExistingRegistrationKeys(UserClasses), Lines{});
    EXPECT_EQ(ExistingRegistrationKeys(MachineClasses), Lines{});
    EXPECT_EQ(RegisteredTypeLibraryPath(), L"");
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"Interface\\" + GuidText(IID_Iasdf_Value)));
}

class UserRegistrationTest : public ::testing::Test
{
  protected:
    void SetUp() override { RemoveRegistration(); }
    void TearDown() override { RemoveRegistration(); }
};

TEST_F(UserRegistrationTest, TheWordUserSwitchesToPerUserForTheRestOfTheProcess)
{
    LoadedServer dll(LoadedServer::BuiltPath());
    ASSERT_TRUE(dll.Loaded());

    // A command line that only begins with the word leaves it machine-wide.
    ASSERT_EQ(dll.Install(TRUE, L"user2"), S_OK);
    EXPECT_EQ(DumpScriptKeys(MachineClasses), ExpectedScriptKeys(dll.Path()));
    EXPECT_EQ(DumpScriptKeys(UserClasses), Lines{});
    ASSERT_EQ(dll.Install(FALSE, L"user2"), S_OK);
    ExpectUnregistered();

    // From here on everything is per user: the machine's classes are as they
    // were, whatever is registered or unregistered. One exception while
    // registered: Wine's type library registration also writes the interface
    // into the 32-bit view, opening HKEY_CLASSES_ROOT with KEY_WOW64_32KEY,
    // which its mapping of HKEY_CLASSES_ROOT does not cover (its per-user type
    // library function registers machine-wide in any case). Unregistering
    // removes that key again.
    const Lines machineBefore = DumpRegistryTree(MachineClasses.base, MachineClasses.path);
    const std::wstring interface32 = L"Wow6432Node\\Interface\\" + GuidText(IID_Iasdf_Value);
    auto expectMachineUntouched = [&](bool registered) {
        const Lines now = DumpRegistryTree(MachineClasses.base, MachineClasses.path);
        Lines added, removed;
        std::set_difference(now.begin(), now.end(), machineBefore.begin(), machineBefore.end(),
                            std::back_inserter(added));
        std::set_difference(machineBefore.begin(), machineBefore.end(), now.begin(), now.end(),
                            std::back_inserter(removed));
        if (registered)
            added.erase(std::remove_if(added.begin(), added.end(),
                                       [&](const std::wstring& line) {
                                           return line.compare(0, interface32.size(),
                                                               interface32) == 0;
                                       }),
                        added.end());
        EXPECT_EQ(added, Lines{}) << "added to the machine's classes";
        EXPECT_EQ(removed, Lines{}) << "removed from the machine's classes";
    };

    ASSERT_EQ(dll.Install(TRUE, L"uSeR"), S_OK);
    expectMachineUntouched(true);
    ExpectRegisteredPerUser(dll);
    ASSERT_EQ(dll.Unregister(), S_OK);
    ExpectUnregistered();
    expectMachineUntouched(false);

    // Nothing switches it back.
    ASSERT_EQ(dll.Register(), S_OK);
    ExpectRegisteredPerUser(dll);
    ASSERT_EQ(dll.Install(FALSE, L"machine"), S_OK);
    ExpectUnregistered();
    ASSERT_EQ(dll.Install(TRUE, nullptr), S_OK);
    ExpectRegisteredPerUser(dll);
    expectMachineUntouched(true);
    ASSERT_EQ(dll.Install(FALSE, nullptr), S_OK);
    ExpectUnregistered();
    expectMachineUntouched(false);
}
} // namespace
