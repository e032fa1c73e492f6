// The C++ run-time's last word, made small. GCC's library ends a program that
// lets an exception escape by printing the exception's type name, demangled,
// to the standard error stream; the demangler alone is some 45 KB of the DLL.
// Nothing of ours lets an exception escape (every COM method, export and
// thread routine has its boundary), and a host like Explorer has no console to
// print to, so ending the process at once is all that handler would do here.

#include <cstdlib>

#if defined(__GLIBCXX__)
namespace __gnu_cxx
{
void __verbose_terminate_handler()
{
    std::abort();
}
} // namespace __gnu_cxx
#endif
