// Per-user registration, in a process of its own: once DllInstall has seen the
// word "user", the module registers for the current user for as long as it
// stays loaded, whatever comes later.

#include "RegistryDump.h"
#include "ServerRegistration.h"
#include "server/Identifiers.h"

#include <gtest/gtest.h>

namespace
{
bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

void ExpectRegisteredPerUser(const ServerDll& dll)
{
    EXPECT_EQ(DumpScriptKeys(UserClasses), ExpectedScriptKeys(dll.Path()));
    EXPECT_EQ(DumpScriptKeys(MachineClasses), Lines{});
    EXPECT_TRUE(SamePath(RegisteredTypeLibraryPath(), dll.Path())) << RegisteredTypeLibraryPath();
    // The proxy/stub is registered by the same call either way.
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"Interface\\" + GuidText(IID_Iasdf_Value)));
}

void ExpectUnregistered()
{
    EXPECT_EQ(DumpScriptKeys(UserClasses), Lines{});
    EXPECT_EQ(DumpScriptKeys(MachineClasses), Lines{});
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
    ServerDll dll(BuiltServerPath());
    ASSERT_TRUE(dll.Loaded());

    // A command line that only begins with the word leaves it machine-wide.
    ASSERT_EQ(dll.Install(TRUE, L"user2"), S_OK);
    EXPECT_EQ(DumpScriptKeys(MachineClasses), ExpectedScriptKeys(dll.Path()));
    EXPECT_EQ(DumpScriptKeys(UserClasses), Lines{});
    ASSERT_EQ(dll.Install(FALSE, L"user2"), S_OK);
    ExpectUnregistered();

    ASSERT_EQ(dll.Install(TRUE, L"uSeR"), S_OK);
    ExpectRegisteredPerUser(dll);
    ASSERT_EQ(dll.Unregister(), S_OK);
    ExpectUnregistered();

    // Nothing switches it back.
    ASSERT_EQ(dll.Register(), S_OK);
    ExpectRegisteredPerUser(dll);
    ASSERT_EQ(dll.Install(FALSE, L"machine"), S_OK);
    ExpectUnregistered();
    ASSERT_EQ(dll.Install(TRUE, nullptr), S_OK);
    ExpectRegisteredPerUser(dll);
    ASSERT_EQ(dll.Install(FALSE, nullptr), S_OK);
    ExpectUnregistered();
}
} // namespace
