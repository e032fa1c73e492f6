#pragma once

// The fixed identifiers of the server, its handler class and its type
// library, chosen once. They sit below every folder that uses them (the link,
// the handler, the server, the tools and the tests). The interface definition
// (server/RiVudezer.idl) and the registry scripts (server/resources/*.rgs)
// spell the same values literally; a test checks that they agree.

#include "identifiers/InterfaceIdentifier.h"

#include <windows.h>

// {91E45811-E75C-45EE-8E05-D9FA711EDA19}
inline constexpr CLSID CLSID_LumoDesktopIntegration = {
    0x91e45811, 0xe75c, 0x45ee, {0x8e, 0x05, 0xd9, 0xfa, 0x71, 0x1e, 0xda, 0x19}};
inline constexpr const wchar_t* LumoDesktopIntegrationClsidText =
    L"{91E45811-E75C-45EE-8E05-D9FA711EDA19}";

// {6EBE8494-BA2E-4BA3-99C4-610D4D13B350}
inline constexpr const wchar_t* RiVudezerAppIdText = L"{6EBE8494-BA2E-4BA3-99C4-610D4D13B350}";

// {BA479EDC-8167-49A9-95A0-E09393D31ED4}
inline constexpr GUID LIBID_RiVudezerLib = {
    0xba479edc, 0x8167, 0x49a9, {0x95, 0xa0, 0xe0, 0x93, 0x93, 0xd3, 0x1e, 0xd4}};

// {6F17D3F3-8EDE-4BDE-B9A6-1343079A4FD8}: also the proxy/stub's class identifier.
inline constexpr IID IID_Iasdf_Value = RIVUDEZER_IID_IASDF_INITIALIZER;

// {028BB293-F7B6-468E-82B9-EDC1BB7E82DE}: the type library's coclass asdf,
// which the module does not serve.
inline constexpr CLSID CLSID_asdf_Value = {
    0x028bb293, 0xf7b6, 0x468e, {0x82, 0xb9, 0xed, 0xc1, 0xbb, 0x7e, 0x82, 0xde}};
