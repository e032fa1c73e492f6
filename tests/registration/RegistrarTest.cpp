// The registrar run on script texts into a private test key that stands for
// the classes root.

#include "RegistryDump.h"
#include "identifiers/Identifiers.h"
#include "platform/Raii.h"
#include "server/registration/Registrar.h"
#include "server/registration/RegistryScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::wstring>;

// Lies under the current user, so no script run here touches the real classes. Dumped lines are
// relative to this key.
const wchar_t* const TestRoot = L"Software\\RiVudezerTests\\Registrar";

// The test key is removed before each test as well as after it, so leftovers of an aborted run
// cannot change a result.
class RegistrarTest : public ::testing::Test
{
  protected:
    void SetUp() override { RemoveRegistryTree(HKEY_CURRENT_USER, TestRoot); }
    void TearDown() override { RemoveRegistryTree(HKEY_CURRENT_USER, TestRoot); }

    // Each run gets a fresh registrar, so unregistration can rely only on the script and the
    // registry, not on anything remembered from registering.
    CRegistrar MakeRegistrar() const
    {
        CRegistrar registrar({HKEY_CURRENT_USER, TestRoot});
        // The quote is doubled because the value lands inside a quoted script text: '%MODULE%'
        // then writes C:\It's here\RiVudezer.dll.
        registrar.AddReplacement(L"Module", L"C:\\It''s here\\RiVudezer.dll");
        registrar.AddReplacement(L"APPID", RiVudezerAppIdText);
        return registrar;
    }
    HRESULT Register(const wchar_t* script)
    {
        return MakeRegistrar().RunScript(script, ScriptAction::Register);
    }
    HRESULT Unregister(const wchar_t* script)
    {
        return MakeRegistrar().RunScript(script, ScriptAction::Unregister);
    }
    Lines Dump() const { return DumpRegistryTree(HKEY_CURRENT_USER, TestRoot); }
    // A null name creates just the key; an empty name sets its default value.
    void Write(const std::wstring& path, const wchar_t* name, const wchar_t* text)
    {
        WriteRegistryString(HKEY_CURRENT_USER, std::wstring(TestRoot) + L"\\" + path, name, text);
    }
};

struct WrittenCase
{
    const char* label;
    const wchar_t* script;
    // In the order the dump sorts: the line with a key's default value comes before its named
    // values, as '=' sorts before '['.
    Lines registered;
};

// The test framework finds this by argument lookup; without it, a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const WrittenCase& c, std::ostream* out)
{
    *out << c.label;
}

class RegistrarWritesTest : public RegistrarTest, public ::testing::WithParamInterface<WrittenCase>
{
};

TEST_P(RegistrarWritesTest, WritesWhatTheScriptSaysAndRemovesItAgain)
{
    const WrittenCase& c = GetParam();
    ASSERT_EQ(Register(c.script), S_OK);
    EXPECT_EQ(Dump(), c.registered);
    // The same script text undoes the registration. A case with NoRemove would leave its key
    // behind and does not belong in this table.
    ASSERT_EQ(Unregister(c.script), S_OK);
    EXPECT_EQ(Dump(), Lines{});
}

// A key without a default value is expected as its bare name, one with an empty default as "Key =
// ". In '''' the outer quotes delimit the text and the inner pair stands for one quote.
const WrittenCase writtenCases[] = {
    {"BareAndQuotedNames",
     L"HKCR { Bare.Name { 'Quoted name' = s 'x' } }",
     {L"Bare.Name", L"Bare.Name\\Quoted name = x"}},
    {"DoubledQuotesStandForOne",
     L"HKCR { 'It''s' = s 'a''b' { val 'x''y' = s '''' } }",
     {L"It's = a'b", L"It's [x'y] = '"}},
    {"EmptyTexts", L"HKCR { Key = s '' { val Name = s '' } }", {L"Key = ", L"Key [Name] = "}},
    {"BlanksOfAnyKind",
     L"HKCR\r\n{\r\n\tKey\t=\ts 'a b'\n\t{\n val N = s 'c'\n}\n}\n",
     {L"Key = a b", L"Key [N] = c"}},
    {"BareNameThatLooksLikeABrace",
     L"HKCR { {91E45811-E75C-45EE-8E05-D9FA711EDA19} = s 'id' }",
     {L"{91E45811-E75C-45EE-8E05-D9FA711EDA19} = id"}},
    {"KeywordsInAnyCase",
     L"hkcr { FORCEREMOVE A = S 'a' { VAL v = s 'b' } forceremove B }",
     {L"A = a", L"A [v] = b", L"B"}},
    {"ReplacementsWithoutCase",
     L"HKCR { K = s '%MODULE%' { val a = s '%module%' val b = s '%AppId%' } }",
     {L"K = C:\\It's here\\RiVudezer.dll", L"K [a] = C:\\It's here\\RiVudezer.dll",
      L"K [b] = " + std::wstring(RiVudezerAppIdText)}},
    {"DoublePercentIsOnePercent", L"HKCR { K = s '100%%' }", {L"K = 100%"}},
    {"ReplacementInAKeyName", L"HKCR { '%APPID%' }", {RiVudezerAppIdText}},
    {"SeveralRootBlocks", L"HKCR { A } HKEY_CLASSES_ROOT { B { C } }", {L"A", L"B", L"B\\C"}},
    {"NestedLevels",
     L"HKCR { A { B { C { D = s 'd' } } } }",
     {L"A", L"A\\B", L"A\\B\\C", L"A\\B\\C\\D = d"}},
};

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, RegistrarWritesTest, ::testing::ValuesIn(writtenCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

struct MalformedCase
{
    const char* label;
    const wchar_t* script;
};

void PrintTo(const MalformedCase& c, std::ostream* out)
{
    *out << c.label;
}

class RegistrarRejectsTest : public RegistrarTest,
                             public ::testing::WithParamInterface<MalformedCase>
{
};

// Every script here starts with a valid block, so a registrar that applied
// what it had read so far would leave a trace.
TEST_P(RegistrarRejectsTest, WritesNothingForAMalformedScript)
{
    EXPECT_EQ(Register(GetParam().script), E_REGISTRY_SCRIPT_SYNTAX);
    EXPECT_EQ(Dump(), Lines{});
    // Unregistering reports the same error, so a script is held to the same syntax in both
    // directions.
    EXPECT_EQ(Unregister(GetParam().script), E_REGISTRY_SCRIPT_SYNTAX);
}

// Several cases sit right beside a valid form: '50%' fails where '100%%' gives one percent sign,
// and a bare word may name a key but not be a text. In UnterminatedQuote the closing brace is
// swallowed by the text.
const MalformedCase malformedCases[] = {
    {"UnknownReplacement", L"HKCR { A } HKCR { B = s '%NOSUCH%' }"},
    {"LonePercent", L"HKCR { A } HKCR { B = s '50%' }"},
    {"UnterminatedQuote", L"HKCR { A } HKCR { B = s 'x }"},
    {"MissingClosingBrace", L"HKCR { A } HKCR { B { C }"},
    {"MissingOpeningBrace", L"HKCR { A } HKCR B }"},
    {"TextWithoutTypeLetter", L"HKCR { A } HKCR { B = 'x' }"},
    {"OtherTypeLetter", L"HKCR { A } HKCR { B = d '1' }"},
    {"BareText", L"HKCR { A } HKCR { B = s x }"},
    {"ValueWithoutEquals", L"HKCR { A } HKCR { B { val N s 'x' } }"},
    {"ValueOnTheRoot", L"HKCR { A } HKCR { val N = s 'x' }"},
    {"EmptyKeyName", L"HKCR { A } HKCR { '' = s 'x' }"},
    {"KeyNameReachingDeeper", L"HKCR { A } HKCR { 'B\\C' }"},
    {"MarkerWithoutName", L"HKCR { A } HKCR { NoRemove { } }"},
    {"OtherRoot", L"HKCR { A } HKLM { B }"},
    {"QuotedRoot", L"HKCR { A } 'HKCR' { B }"},
    {"StrayClosingBrace", L"HKCR { A } }"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, RegistrarRejectsTest, ::testing::ValuesIn(malformedCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST_F(RegistrarTest, AnEmptyScriptDoesNothing)
{
    EXPECT_EQ(Register(L""), S_OK);
    // Blanks alone count as an empty script, not as a missing root block.
    EXPECT_EQ(Register(L" \r\n"), S_OK);
    EXPECT_EQ(Dump(), Lines{});
}

TEST_F(RegistrarTest, FirstReplacementUnderANameWins)
{
    CRegistrar registrar({HKEY_CURRENT_USER, TestRoot});
    ASSERT_EQ(registrar.AddReplacement(L"Name", L"first"), S_OK);
    // The second name differs only in letter case and is accepted without an error, yet has no
    // effect.
    ASSERT_EQ(registrar.AddReplacement(L"NAME", L"second"), S_OK);
    ASSERT_EQ(registrar.RunScript(L"HKCR { K = s '%name%' }", ScriptAction::Register), S_OK);
    EXPECT_EQ(Dump(), Lines{L"K = first"});
}

TEST_F(RegistrarTest, AReplacedValueIsNotScannedAgain)
{
    CRegistrar registrar({HKEY_CURRENT_USER, TestRoot});
    // A second scan would stumble over the %\% in this value, which names no replacement, and
    // reject the script.
    ASSERT_EQ(registrar.AddReplacement(L"Module", L"C:\\100%\\%APPID%\\x.dll"), S_OK);
    ASSERT_EQ(registrar.AddReplacement(L"APPID", L"not this"), S_OK);
    ASSERT_EQ(registrar.RunScript(L"HKCR { K = s '%Module%' }", ScriptAction::Register), S_OK);
    EXPECT_EQ(Dump(), Lines{L"K = C:\\100%\\%APPID%\\x.dll"});
}

TEST_F(RegistrarTest, ForceRemoveRebuildsTheKeyFromNothing)
{
    Write(L"Forced\\Theirs\\Deeper", L"", L"gone");
    Write(L"Forced", L"Their value", L"gone");
    Write(L"Kept", L"Their value", L"stays");
    // Forced is emptied first, so foreign values and nested subkeys go. Kept is merely written to
    // and keeps what it had.
    ASSERT_EQ(Register(L"HKCR { ForceRemove Forced = s 'ours' { Mine } Kept = s 'ours' }"), S_OK);
    EXPECT_EQ(Dump(), (Lines{L"Forced = ours", L"Forced\\Mine", L"Kept = ours",
                             L"Kept [Their value] = stays"}));
}

TEST_F(RegistrarTest, UnregistrationKeepsNoRemoveKeysAndKeysWithOthersSubkeys)
{
    // Three fates in one script: Shared stays although it ends up empty, Crowded stays because of
    // a foreign subkey, and Alone goes although it holds a foreign value. Only subkeys save a key,
    // values do not.
    const wchar_t* script = L"HKCR { NoRemove Shared { Ours = s 'x' { val V = s 'v' } } "
                            L"Crowded = s 'x' { val V = s 'v' } Alone = s 'x' }";
    ASSERT_EQ(Register(script), S_OK);
    Write(L"Crowded\\Theirs", nullptr, L"");
    Write(L"Crowded", L"Their value", L"stays");
    Write(L"Alone", L"Their value", L"goes with the key");
    ASSERT_EQ(Unregister(script), S_OK);
    // Only the listed value goes from a key that must stay; its default stays
    // as the script cannot tell whether anyone else relies on it.
    EXPECT_EQ(Dump(), (Lines{L"Crowded = x", L"Crowded [Their value] = stays", L"Crowded\\Theirs",
                             L"Shared"}));
}

TEST_F(RegistrarTest, UnregistrationSkipsWhatIsNotThere)
{
    // Present exists but lacks both the value and the subkey the script lists. It still goes,
    // together with the foreign value, since it has no subkeys.
    Write(L"Present", L"Other", L"x");
    EXPECT_EQ(Unregister(L"HKCR { Missing { Deeper { val V = s 'v' } } "
                         L"Present { val NotThere = s 'v' Sub } }"),
              S_OK);
    EXPECT_EQ(Dump(), Lines{});
}

TEST_F(RegistrarTest, UnregistrationWithoutTheRootKeyIsNoError)
{
    CRegistrar registrar({HKEY_CURRENT_USER, std::wstring(TestRoot) + L"\\Not\\There"});
    EXPECT_EQ(registrar.RunScript(L"HKCR { A }", ScriptAction::Unregister), S_OK);
    // Unregistration must not create the missing root on its way to finding nothing to remove.
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, std::wstring(TestRoot) + L"\\Not"));
}

TEST_F(RegistrarTest, TheRootKeyItselfIsNeverRemoved)
{
    const std::wstring root = std::wstring(TestRoot) + L"\\Classes";
    CRegistrar registrar({HKEY_CURRENT_USER, root});
    ASSERT_EQ(registrar.RunScript(L"HKCR { A }", ScriptAction::Register), S_OK);
    ASSERT_EQ(registrar.RunScript(L"HKCR { A }", ScriptAction::Unregister), S_OK);
    // A stays out of the root, but the root remains even when empty, as it stands for the classes
    // key that all registrations share.
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, root));
    EXPECT_EQ(DumpRegistryTree(HKEY_CURRENT_USER, root), Lines{});
}

// A volatile key cannot have persistent subkeys: the real registry refuses
// the write part-way through the block.
TEST_F(RegistrarTest, AFailedBlockIsUndoneAndItsFirstFailureReturned)
{
    // Belongs to an earlier run, which the later failure must not reach.
    ASSERT_EQ(Register(L"HKCR { Earlier = s 'stays' }"), S_OK);
    UniqueKey volatileKey;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(TestRoot) + L"\\Volatile").c_str(),
                              0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE, nullptr,
                              volatileKey.Put(), nullptr),
              ERROR_SUCCESS);
    // The volatile key outlives its handle, so the registrar meets it under the root as an
    // existing key.
    volatileKey.Reset();
    Write(L"Before", L"Theirs", L"x");

    // The first block succeeds and stays. In the second, Before and Under are written, Volatile
    // opens, Child is refused, and Never is not reached.
    HRESULT hr = Register(L"HKCR { Other = s 'stays' } "
                          L"HKCR { Before = s 'b' { Under = s 'u' } Volatile { Child } Never }");
    // The code is the one from the refused Child; the undo that follows does not replace it.
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
    // The failed block is run in unregister mode: every key it names without
    // subkeys of its own goes, including ones that were there before.
    EXPECT_EQ(Dump(), (Lines{L"Earlier = stays", L"Other = stays"}));
}
} // namespace
