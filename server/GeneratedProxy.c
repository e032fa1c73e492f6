/* The generated Iasdf proxy (RiVudezer_p.c, from widl or MIDL), compiled
   through this file so that the prelude it needs comes first by a plain
   include, with every compiler. */

#ifdef __MINGW32__
/* mingw-w64's headers declare the IUnknown proxy functions for C++ only. */
#include "server/ProxyStubPrelude.h"
#endif

#include "RiVudezer_p.c"
