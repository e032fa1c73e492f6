// hold_dll.exe DLL MARKER: loads the DLL, as Explorer loads the handler, then
// writes the MARKER file and keeps the DLL loaded until it is ended.

#include "platform/Raii.h"

#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 || LoadLibraryW(argv[1]) == nullptr)
        return 1;
    if (!UniqueHandle(CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)))
        return 1;
    Sleep(INFINITE);
    return 0;
}
