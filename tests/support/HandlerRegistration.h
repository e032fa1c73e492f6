#pragma once

// The handler's class registration in the prefix's HKEY_CLASSES_ROOT, reduced
// to what the handler and COM's activation read: the module path and, where
// COM activates the class, the threading model. The fixtures that install the
// DLL into a folder of their own point it there through this.

#include <string>

// "CLSID\{...}" and "CLSID\{...}\InprocServer32" under HKEY_CLASSES_ROOT.
std::wstring HandlerClassKey();
std::wstring HandlerServerKey();

// Writes the InprocServer32 key's default value (REG_SZ with its terminating
// zero) and, when given, its ThreadingModel; true when both are written.
bool RegisterHandlerAt(const std::wstring& dllPath, const wchar_t* threadingModel = nullptr);

// The packaged command's class, registered in-process for the tests: Windows
// serves it from the package's COM surrogate, which Wine cannot host, so the
// tests activate it through an InprocServer32 key of their own.
std::wstring CommandClassKey();
bool RegisterCommandAt(const std::wstring& dllPath);
void UnregisterCommand();
