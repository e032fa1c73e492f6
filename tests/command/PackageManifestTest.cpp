// The Windows 11 package's manifests as the build writes them, read with the
// platform's DOM, against what the DLL beside them serves: the class the
// verbs and the surrogate name is the one its class object creates, and
// every file the manifest names is in the package's folder.

#include "identifiers/Identifiers.h"
#include "platform/XmlDocument.h"
#include "support/LoadedServer.h"
#include "support/TestPaths.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <shobjidl.h>
#include <windows.h>

#include <string>
#include <vector>

namespace
{
// XPath 1.0 has no default namespace, so elements a manifest writes without a prefix still need
// one in a query; here that is f. The prefixes belong to the queries and need not be those used in
// the manifests, as only the namespace names have to agree.
const wchar_t* const Namespaces =
    L"xmlns:f='http://schemas.microsoft.com/appx/manifest/foundation/windows10' "
    L"xmlns:uap='http://schemas.microsoft.com/appx/manifest/uap/windows10' "
    L"xmlns:uap10='http://schemas.microsoft.com/appx/manifest/uap/windows10/10' "
    L"xmlns:d4='http://schemas.microsoft.com/appx/manifest/desktop/windows10/4' "
    L"xmlns:d5='http://schemas.microsoft.com/appx/manifest/desktop/windows10/5' "
    L"xmlns:com='http://schemas.microsoft.com/appx/manifest/com/windows10' "
    L"xmlns:rescap='http://schemas.microsoft.com/appx/manifest/foundation/windows10/"
    L"restrictedcapabilities'";

// True for a folder as well as for a file, as either has attributes.
bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The class identifier as the manifest spells it: no braces.
std::wstring Bare(const wchar_t* braced)
{
    const std::wstring text = braced;
    // Drops the first and last character. An identifier of 38 characters with its braces leaves
    // 36.
    return text.substr(1, text.size() - 2);
}

// Loads one manifest in the constructor and answers queries on it afterwards. The query language
// and namespaces are set on the document before any query can be made, and Loaded() has to be
// checked first, since a failed load is not reported in any other way.
class Manifest
{
  public:
    explicit Manifest(const std::wstring& path) : document(Xml::CreateDocument())
    {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(L"XPath");
        document->setProperty(UniqueBstr(SysAllocString(L"SelectionLanguage")).Get(), value);
        // Frees the string and leaves the variant empty, which is why its type is set again before
        // each reuse.
        VariantClear(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(Namespaces);
        document->setProperty(UniqueBstr(SysAllocString(L"SelectionNamespaces")).Get(), value);
        VariantClear(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(path.c_str());
        VARIANT_BOOL parsed = VARIANT_FALSE;
        // Makes load return only after the whole file has been parsed, so that parsed gives the
        // final outcome.
        document->put_async(VARIANT_FALSE);
        document->load(value, &parsed);
        VariantClear(&value);
        loaded = parsed == VARIANT_TRUE;
    }

    bool Loaded() const { return loaded; }

    // Every value of attribute on the nodes query selects, in document order.
    std::vector<std::wstring> Values(const wchar_t* query, const wchar_t* attribute) const
    {
        std::vector<std::wstring> values;
        const ComPtr<IXMLDOMNodeList> nodes = Xml::SelectNodes(document.Get(), query);
        while (const ComPtr<IXMLDOMNode> node = Xml::NextNode(nodes.Get()))
        {
            const ComPtr<IXMLDOMElement> element = Xml::AsElement(node.Get());
            // A null attribute asks for the text of the node itself, as for elements such as Logo
            // that carry their value as content.
            values.push_back(attribute == nullptr
                                 ? Xml::Text(node.Get()).Text()
                                 : Xml::AttributeText(element.Get(), attribute).Text());
        }
        return values;
    }

    std::wstring Value(const wchar_t* query, const wchar_t* attribute) const
    {
        const std::vector<std::wstring> values = Values(query, attribute);
        // Meant for values that must occur exactly once. With none or several, the count comes
        // back in parentheses, such as (0) or (2), so the comparison fails and its message shows
        // how many there were.
        return values.size() == 1 ? values.front() : L"(" + std::to_wstring(values.size()) + L")";
    }

  private:
    ComPtr<IXMLDOMDocument2> document;
    bool loaded = false;
};

class PackageManifestTest : public ::testing::Test
{
  protected:
    // A member of the fixture, so it exists before the test's body runs and outlives the COM
    // pointers declared there.
    ComApartment apartment;
    const std::wstring folder = BinDir() + L"Windows11\\";
};
} // namespace

TEST_F(PackageManifestTest, EachManifestDeclaresTheCommandTheDllBesideItServes)
{
    const struct
    {
        const wchar_t* variant;
        std::vector<std::wstring> itemTypes;
    } manifests[] = {
        {L"files", {L"*"}},
        {L"folders", {L"*", L"Directory"}},
    };
    const std::wstring clsid = Bare(LumoExplorerCommandClsidText);
    for (const auto& variant : manifests)
    {
        SCOPED_TRACE(Narrow(variant.variant));
        const Manifest manifest(BinDir() + L"..\\installer\\windows11\\" + variant.variant +
                                L"\\AppxManifest.xml");
        ASSERT_TRUE(manifest.Loaded());

        EXPECT_EQ(manifest.Value(L"/f:Package/f:Identity", L"Version"),
                  std::wstring(RIVUDEZER_VERSION_STRING) + L".0");
        EXPECT_EQ(manifest.Value(L"/f:Package/f:Identity", L"ProcessorArchitecture"), L"x64");
        // Unsigned, as the build writes it: Windows registers such a package
        // only when its publisher carries this OID part.
        EXPECT_EQ(manifest.Value(L"/f:Package/f:Identity", L"Publisher"),
                  L"CN=The RiVudezer authors, "
                  L"OID.2.25.311729368913984317654407730594956997722=1");
        EXPECT_EQ(manifest.Value(L"//uap10:AllowExternalContent", nullptr), L"true");
        EXPECT_EQ(manifest.Value(L"//rescap:Capability", L"Name"), L"runFullTrust");
        EXPECT_EQ(manifest.Value(L"//uap:VisualElements", L"AppListEntry"), L"none");

        EXPECT_EQ(manifest.Values(L"//d4:Extension[@Category='windows.fileExplorerContextMenus']"
                                  L"//d5:ItemType",
                                  L"Type"),
                  variant.itemTypes);
        for (const std::wstring& verb : manifest.Values(L"//d5:ItemType/d5:Verb", L"Clsid"))
            EXPECT_EQ(verb, clsid);
        EXPECT_EQ(manifest.Values(L"//d5:ItemType/d5:Verb", L"Clsid").size(),
                  variant.itemTypes.size());
        EXPECT_EQ(manifest.Value(L"//com:SurrogateServer/com:Class", L"Id"), clsid);
        EXPECT_EQ(manifest.Value(L"//com:SurrogateServer/com:Class", L"ThreadingModel"), L"STA");

        // Every file the package names lies in its external location.
        const std::wstring dll = manifest.Value(L"//com:SurrogateServer/com:Class", L"Path");
        EXPECT_EQ(dll, L"RiVudezer.dll");
        EXPECT_TRUE(Exists(folder + dll)) << Narrow(folder + dll);
        const std::wstring executable = manifest.Value(L"//f:Application", L"Executable");
        EXPECT_TRUE(Exists(folder + executable)) << Narrow(executable);
        for (const std::wstring& logo :
             {manifest.Value(L"//f:Properties/f:Logo", nullptr),
              manifest.Value(L"//uap:VisualElements", L"Square150x150Logo"),
              manifest.Value(L"//uap:VisualElements", L"Square44x44Logo")})
            EXPECT_TRUE(Exists(folder + logo)) << Narrow(logo);
    }
}

TEST_F(PackageManifestTest, ThePackagesDllIsTheBuiltOneAndServesTheDeclaredClass)
{
    const std::wstring copy = folder + L"RiVudezer.dll";
    ASSERT_TRUE(Exists(copy));
    {
        // The same bytes as the DLL of the classic menu.
        UniqueHandle a(CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
        UniqueHandle b(CreateFileW(LoadedServer::BuiltPath().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(a && b);
        // Each buffer has the size of its file, so files of different length already differ in the
        // comparison.
        std::vector<char> left(GetFileSize(a.Get(), nullptr)), right(GetFileSize(b.Get(), nullptr));
        DWORD read = 0;
        ReadFile(a.Get(), left.data(), static_cast<DWORD>(left.size()), &read, nullptr);
        ReadFile(b.Get(), right.data(), static_cast<DWORD>(right.size()), &read, nullptr);
        // Written as a plain truth value, so that a difference does not print the contents of both
        // files.
        EXPECT_TRUE(left == right);
    }

    CLSID declared{};
    // Parsed from the same text the manifests are compared with, which ties the class they declare
    // to the one this DLL creates.
    ASSERT_EQ(CLSIDFromString(LumoExplorerCommandClsidText, &declared), S_OK);
    LoadedServer server(copy);
    ASSERT_TRUE(server.Loaded());
    {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(server.GetClassObject(declared, IID_IClassFactory, factory.PutVoid()), S_OK);
        ComPtr<IExplorerCommand> command;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IExplorerCommand, command.PutVoid()), S_OK);
        ComPtr<IObjectWithSite> withSite;
        EXPECT_EQ(command.As(IID_IObjectWithSite, withSite), S_OK);
        GUID name = GUID_NULL;
        EXPECT_EQ(command->GetCanonicalName(&name), S_OK);
        // The object itself names the declared class, so the factory did not hand out some other
        // command under this identifier.
        EXPECT_TRUE(IsEqualGUID(name, declared));
    }
    EXPECT_EQ(server.CanUnloadNow(), S_OK);
}
