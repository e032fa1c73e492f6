// The type library embedded in the DLL, read back with the system's own
// type-library loader.

#include "ServerRegistration.h"
#include "platform/Raii.h"
#include "identifiers/Identifiers.h"

#include <gtest/gtest.h>

#include <oleauto.h>
#include <shlobj.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
struct TypeInfoSummary
{
    std::wstring name;
    TYPEKIND kind;
};

// Entries keep the library's own order, so a position in the result is also the index that
// Describe and ITypeLib take.
std::vector<TypeInfoSummary> ListTypeInfos(ITypeLib* library)
{
    std::vector<TypeInfoSummary> result;
    for (UINT index = 0; index < library->GetTypeInfoCount(); ++index)
    {
        UniqueBstr name;
        // TKIND_MAX is no real kind, so an entry whose kind could not be read matches none of the
        // kinds the tests look for.
        TYPEKIND kind = TKIND_MAX;
        library->GetDocumentation(static_cast<INT>(index), name.Put(), nullptr, nullptr, nullptr);
        library->GetTypeInfoType(index, &kind);
        result.push_back({name.Text(), kind});
    }
    return result;
}

// The attributes of one type description, copied out of the library's own
// allocation.
struct Described
{
    // Kept beside the copied attributes because names, functions and references to other types can
    // only be asked of the live type info.
    ComPtr<ITypeInfo> info;
    TYPEATTR attributes = {};
    std::wstring docString;
};

// When info is null the attributes stay zeroed. The loops over cImplTypes and cFuncs then run zero
// times, which keeps ImplementedInterfaces and Functions from using the null pointer.
Described Describe(ComPtr<ITypeInfo> info)
{
    Described result;
    result.info = std::move(info);
    TYPEATTR* attributes = nullptr;
    if (result.info && SUCCEEDED(result.info->GetTypeAttr(&attributes)))
    {
        // The copy is shallow: plain fields such as the GUID, kind, flags and counts remain valid
        // after the release below, but pointers inside the structure do not and must not be
        // followed.
        result.attributes = *attributes;
        result.info->ReleaseTypeAttr(attributes);
    }
    UniqueBstr docString;
    // MEMBERID_NIL asks for the documentation of the type itself and not of one of its members.
    if (result.info)
        result.info->GetDocumentation(MEMBERID_NIL, nullptr, docString.Put(), nullptr, nullptr);
    result.docString = docString.Text();
    return result;
}

Described Describe(ITypeLib* library, UINT index)
{
    ComPtr<ITypeInfo> info;
    library->GetTypeInfo(index, info.Put());
    return Describe(std::move(info));
}

// The description of a GUID, found the way a client of the library finds it.
Described DescribeGuid(ITypeLib* library, REFGUID guid)
{
    // Stays null when the library has no such GUID, so callers assert on info before they check
    // anything else.
    ComPtr<ITypeInfo> info;
    library->GetTypeInfoOfGuid(guid, info.Put());
    return Describe(std::move(info));
}

std::wstring NameOf(const Described& described)
{
    UniqueBstr name;
    if (described.info)
        described.info->GetDocumentation(MEMBERID_NIL, name.Put(), nullptr, nullptr, nullptr);
    return name.Text();
}

// Name and flags of each interface a coclass implements, in order.
std::vector<std::pair<std::wstring, INT>> ImplementedInterfaces(const Described& coclass)
{
    std::vector<std::pair<std::wstring, INT>> result;
    for (UINT i = 0; i < coclass.attributes.cImplTypes; ++i)
    {
        HREFTYPE reference = 0;
        INT flags = 0;
        ComPtr<ITypeInfo> implemented;
        UniqueBstr name;
        // A reference handle has meaning only for the type info that gave it out, so it must be
        // resolved through the same coclass.info.
        coclass.info->GetRefTypeOfImplType(i, &reference);
        coclass.info->GetImplTypeFlags(i, &flags);
        coclass.info->GetRefTypeInfo(reference, implemented.Put());
        if (implemented)
            implemented->GetDocumentation(MEMBERID_NIL, name.Put(), nullptr, nullptr, nullptr);
        // An interface that cannot be resolved still gets its entry, so the ones after it keep
        // their positions and the comparison shows which one is wrong.
        result.emplace_back(name.Text(), flags);
    }
    return result;
}

// Function name -> parameter count.
std::map<std::wstring, SHORT> Functions(const Described& described)
{
    // The map orders by name, so the comparison does not depend on declaration order. Functions
    // that share a name, such as a property's getter and setter, would fall into one entry holding
    // the last count.
    std::map<std::wstring, SHORT> result;
    for (UINT i = 0; i < described.attributes.cFuncs; ++i)
    {
        FUNCDESC* function = nullptr;
        if (FAILED(described.info->GetFuncDesc(i, &function)))
            continue;
        UniqueBstr name;
        // The name is fetched by member id, which has to be read before ReleaseFuncDesc frees the
        // structure.
        described.info->GetDocumentation(function->memid, name.Put(), nullptr, nullptr, nullptr);
        result[name.Text()] = function->cParams;
        described.info->ReleaseFuncDesc(function);
    }
    return result;
}

class TypeLibraryTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Given a DLL path with no resource number after it, LoadTypeLib reads the first TYPELIB
        // resource. A fatal failure in SetUp keeps the test body from running, so the tests use
        // library without checking it.
        ASSERT_EQ(LoadTypeLib(LoadedServer::BuiltPath().c_str(), library.Put()), S_OK);
        infos = ListTypeInfos(library.Get());
        // The least that must be there is the two coclasses and Iasdf; the tests below check the
        // contents by name.
        ASSERT_GE(infos.size(), 3u);
    }

    UINT IndexOf(const wchar_t* name) const
    {
        for (UINT i = 0; i < infos.size(); ++i)
        {
            if (infos[i].name == name)
                return i;
        }
        // Stands for "not found". It is no valid index, so callers compare with it before passing
        // the result on.
        return static_cast<UINT>(-1);
    }

    ComPtr<ITypeLib> library;
    std::vector<TypeInfoSummary> infos;
};

TEST_F(TypeLibraryTest, LibraryAttributes)
{
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, LIBID_RiVudezerLib)) << GuidText(attributes->guid);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    EXPECT_EQ(attributes->lcid, 0u);
    // A library for the module's own kind of Windows: 32-bit from a 32-bit build.
    EXPECT_EQ(attributes->syskind, sizeof(void*) == 4 ? SYS_WIN32 : SYS_WIN64);
    // The loader itself adds LIBFLAG_FHASDISKIMAGE; the library declares none.
    EXPECT_EQ(attributes->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);
    library->ReleaseTLibAttr(attributes);

    UniqueBstr name, docString, helpFile;
    ASSERT_EQ(library->GetDocumentation(-1, name.Put(), docString.Put(), nullptr, helpFile.Put()),
              S_OK);
    EXPECT_STREQ(name.Text(), L"RiVudezerLib");
    EXPECT_STREQ(docString.Text(), RiVudezerLibraryDescription);
    EXPECT_EQ(helpFile.Length(), 0u);
}

// The descriptions are looked up by GUID and by name, as clients of the
// library do: their order and number are the interface compiler's own (Wine's
// widl describes IUnknown and some platform types itself, where MIDL takes
// them from stdole2.tlb or declares them differently).
TEST_F(TypeLibraryTest, TheHandlerCoclass)
{
    Described coclass = DescribeGuid(library.Get(), CLSID_LumoDesktopIntegration);
    ASSERT_TRUE(coclass.info);
    EXPECT_EQ(NameOf(coclass), L"LumoDesktopIntegration");
    EXPECT_EQ(coclass.attributes.typekind, TKIND_COCLASS);
    // The flag says that clients may create the class, for example with CoCreateInstance.
    EXPECT_TRUE(coclass.attributes.wTypeFlags & TYPEFLAG_FCANCREATE);
    EXPECT_EQ(coclass.docString, LumoDesktopIntegrationDescription);
    using Implemented = std::vector<std::pair<std::wstring, INT>>;
    // Order counts here. IUnknown comes first as the default interface; the zero flags on the
    // others mean that they are neither default, source nor restricted.
    EXPECT_EQ(ImplementedInterfaces(coclass), (Implemented{{L"IUnknown", IMPLTYPEFLAG_FDEFAULT},
                                                           {L"IContextMenu", 0},
                                                           {L"IShellExtInit", 0}}));
}

TEST_F(TypeLibraryTest, AsdfAndIasdf)
{
    Described asdf = DescribeGuid(library.Get(), CLSID_asdf_Value);
    ASSERT_TRUE(asdf.info);
    EXPECT_EQ(NameOf(asdf), L"asdf");
    EXPECT_EQ(asdf.attributes.typekind, TKIND_COCLASS);
    EXPECT_TRUE(asdf.attributes.wTypeFlags & TYPEFLAG_FCANCREATE);
    EXPECT_EQ(asdf.docString, L"asdf Class");
    using Implemented = std::vector<std::pair<std::wstring, INT>>;
    EXPECT_EQ(ImplementedInterfaces(asdf), (Implemented{{L"Iasdf", IMPLTYPEFLAG_FDEFAULT}}));

    Described iasdf = DescribeGuid(library.Get(), IID_Iasdf_Value);
    ASSERT_TRUE(iasdf.info);
    EXPECT_EQ(NameOf(iasdf), L"Iasdf");
    // Found by its name, it is the same description.
    const UINT byName = IndexOf(L"Iasdf");
    // Fatal, because the next line uses the value as an index into the library.
    ASSERT_NE(byName, static_cast<UINT>(-1));
    EXPECT_TRUE(IsEqualGUID(Describe(library.Get(), byName).attributes.guid, IID_Iasdf_Value));
    // A dual interface is described in two halves, and lookup by GUID or by index gives the
    // dispatch half. That is why the kind is TKIND_DISPATCH although Iasdf also has a vtable.
    EXPECT_EQ(iasdf.attributes.typekind, TKIND_DISPATCH);
    const WORD dualFlags = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE;
    // Comparing with the whole mask requires both bits; a plain test of the masked value would
    // pass with just one of them. Other flags may be set as well.
    EXPECT_EQ(iasdf.attributes.wTypeFlags & dualFlags, dualFlags);
    // The interface half of the dual interface carries automation
    // compatibility.
    HREFTYPE interfaceHalf = 0;
    ComPtr<ITypeInfo> vtableInfo;
    // On the dispatch half of a dual interface, index -1 leads to the interface half, whereas
    // index 0, used further down, leads to the base interface.
    ASSERT_EQ(iasdf.info->GetRefTypeOfImplType(static_cast<UINT>(-1), &interfaceHalf), S_OK);
    ASSERT_EQ(iasdf.info->GetRefTypeInfo(interfaceHalf, vtableInfo.Put()), S_OK);
    TYPEATTR* vtableAttributes = nullptr;
    ASSERT_EQ(vtableInfo->GetTypeAttr(&vtableAttributes), S_OK);
    EXPECT_EQ(vtableAttributes->typekind, TKIND_INTERFACE);
    EXPECT_TRUE(vtableAttributes->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    vtableInfo->ReleaseTypeAttr(vtableAttributes);
    EXPECT_EQ(iasdf.docString, L"Iasdf Interface");
    // The one implemented type is the base, so index 0 below is valid and is the only one to
    // check.
    ASSERT_EQ(iasdf.attributes.cImplTypes, 1);
    HREFTYPE reference = 0;
    ComPtr<ITypeInfo> base;
    UniqueBstr baseName;
    ASSERT_EQ(iasdf.info->GetRefTypeOfImplType(0, &reference), S_OK);
    ASSERT_EQ(iasdf.info->GetRefTypeInfo(reference, base.Put()), S_OK);
    base->GetDocumentation(MEMBERID_NIL, baseName.Put(), nullptr, nullptr, nullptr);
    EXPECT_STREQ(baseName.Text(), L"IDispatch");
}

// Beside the two classes and Iasdf, the library describes the shell
// interfaces the handler class names and every interface and type they
// reach, none of them a class, a dispatch interface or automation-compatible.
// IUnknown may be described here or left to the imported stdole2.tlb.
TEST_F(TypeLibraryTest, TheShellInterfacesAndWhatTheyReach)
{
    std::wstring listing;
    std::set<std::wstring> interfaces, classes, dispatch;
    for (UINT i = 0; i < infos.size(); ++i)
    {
        // Collected so that a failed comparison prints every name in the library, which shows at
        // once what an interface compiler added or left out.
        listing += infos[i].name + L"\n";
        if (infos[i].kind == TKIND_COCLASS)
            classes.insert(infos[i].name);
        if (infos[i].kind == TKIND_DISPATCH)
            dispatch.insert(infos[i].name);
        // Iasdf is listed as TKIND_DISPATCH, so its interface half, which does carry the
        // automation flag, never reaches the check in this branch.
        if (infos[i].kind == TKIND_INTERFACE)
        {
            interfaces.insert(infos[i].name);
            // Only Iasdf is automation-compatible.
            EXPECT_FALSE(Describe(library.Get(), i).attributes.wTypeFlags & TYPEFLAG_FOLEAUTOMATION)
                << infos[i].name;
        }
    }
    EXPECT_EQ(classes, (std::set<std::wstring>{L"LumoDesktopIntegration", L"asdf"})) << listing;
    EXPECT_EQ(dispatch, (std::set<std::wstring>{L"Iasdf"})) << listing;
    // Erasing a name that is not in the set does nothing, so the comparison below holds whether or
    // not the library describes IUnknown itself.
    interfaces.erase(L"IUnknown");
    // The set must match exactly. It follows from the declarations: IShellExtInit::Initialize
    // takes an IDataObject, whose methods name IEnumFORMATETC, IAdviseSink and IEnumSTATDATA;
    // IAdviseSink::OnRename takes an IMoniker, which derives from IPersistStream and so from
    // IPersist.
    EXPECT_EQ(interfaces, (std::set<std::wstring>{
                              L"IContextMenu", L"IShellExtInit", L"IDataObject", L"IEnumFORMATETC",
                              L"IAdviseSink", L"IMoniker", L"IPersistStream", L"IPersist",
                              L"IStream", L"ISequentialStream", L"IBindCtx", L"IRunningObjectTable",
                              L"IEnumMoniker", L"IEnumString", L"IEnumSTATDATA"}))
        << listing;
    // For these types only presence is checked. Their kind is left open, and the library may
    // describe further types without failing the test.
    for (const wchar_t* wireType :
         {L"wireHMENU", L"wireHWND", L"_RemotableHandle", L"tagCMINVOKECOMMANDINFO", L"_BYTE_BLOB",
          L"tagFORMATETC", L"wireSTGMEDIUM", L"tagSTATSTG"})
        EXPECT_NE(IndexOf(wireType), static_cast<UINT>(-1)) << wireType << "\n" << listing;
}

TEST_F(TypeLibraryTest, TheShellInterfacesAreDeclaredAsThePlatformDeclaresThem)
{
    Described contextMenu = DescribeGuid(library.Get(), IID_IContextMenu);
    ASSERT_TRUE(contextMenu.info);
    EXPECT_EQ(NameOf(contextMenu), L"IContextMenu");
    EXPECT_EQ(contextMenu.attributes.typekind, TKIND_INTERFACE);
    EXPECT_FALSE(contextMenu.attributes.wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    // The counts leave out the this pointer: QueryContextMenu takes the menu, the position, the
    // first and last command ids and the flags, which makes 5. Methods inherited from IUnknown
    // must not be listed, as any extra name would break the equality.
    EXPECT_EQ(Functions(contextMenu),
              (std::map<std::wstring, SHORT>{
                  {L"QueryContextMenu", 5}, {L"InvokeCommand", 1}, {L"GetCommandString", 5}}));

    // Its base interface is IUnknown, wherever it is described.
    HREFTYPE baseReference = 0;
    ComPtr<ITypeInfo> base;
    ASSERT_EQ(contextMenu.info->GetRefTypeOfImplType(0, &baseReference), S_OK);
    ASSERT_EQ(contextMenu.info->GetRefTypeInfo(baseReference, base.Put()), S_OK);
    UniqueBstr baseName;
    base->GetDocumentation(MEMBERID_NIL, baseName.Put(), nullptr, nullptr, nullptr);
    EXPECT_STREQ(baseName.Text(), L"IUnknown");
    TYPEATTR* baseAttributes = nullptr;
    ASSERT_EQ(base->GetTypeAttr(&baseAttributes), S_OK);
    // The GUID is checked beside the name, since a description could bear the name IUnknown and
    // still be another interface.
    EXPECT_TRUE(IsEqualGUID(baseAttributes->guid, IID_IUnknown));
    base->ReleaseTypeAttr(baseAttributes);

    Described shellExtInit = DescribeGuid(library.Get(), IID_IShellExtInit);
    ASSERT_TRUE(shellExtInit.info);
    EXPECT_EQ(NameOf(shellExtInit), L"IShellExtInit");
    EXPECT_EQ(shellExtInit.attributes.typekind, TKIND_INTERFACE);
    EXPECT_FALSE(shellExtInit.attributes.wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    // The three parameters are the folder, the data object and the registry key of the file's
    // type.
    EXPECT_EQ(Functions(shellExtInit), (std::map<std::wstring, SHORT>{{L"Initialize", 3}}));
}

// The registration makes the library loadable by its identifier.
TEST(RegisteredTypeLibraryTest, LoadsFromItsRegistration)
{
    // There is no fixture here, so the test cleans up by itself. Without this call an earlier
    // registration could satisfy the load below even if Register wrote nothing.
    RemoveRegistration();
    LoadedServer dll(LoadedServer::BuiltPath());
    ASSERT_TRUE(dll.Loaded());
    ASSERT_EQ(dll.Register(), S_OK);
    ComPtr<ITypeLib> library;
    // Finds the library by identifier, version 1.0 and locale 0 through the registry, with no path
    // given, unlike the LoadTypeLib call in the fixture.
    EXPECT_EQ(LoadRegTypeLib(LIBID_RiVudezerLib, 1, 0, 0, library.Put()), S_OK);
    if (library)
    {
        ComPtr<ITypeInfo> handler;
        EXPECT_EQ(library->GetTypeInfoOfGuid(CLSID_LumoDesktopIntegration, handler.Put()), S_OK);
    }
    // Lets go of the loaded library before its registration is removed, and empties the pointer,
    // which the second load uses again.
    library.Reset();
    EXPECT_EQ(dll.Unregister(), S_OK);
    // The exact code matters: it shows that the registry entry is gone, and not that an entry
    // remains whose file failed to load.
    EXPECT_EQ(LoadRegTypeLib(LIBID_RiVudezerLib, 1, 0, 0, library.Put()), TYPE_E_LIBNOTREGISTERED);
    RemoveRegistration();
}
} // namespace
