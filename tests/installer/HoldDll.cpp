// hold_dll.exe DLL MARKER: loads the DLL, as Explorer loads the handler, then
// writes the MARKER file and keeps the DLL loaded until it is ended.

#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 || LoadLibraryW(argv[1]) == nullptr)
        return 1;
    HANDLE marker = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(marker);
    Sleep(INFINITE);
    return 0;
}
