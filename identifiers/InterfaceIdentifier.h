#pragma once

/* The interface identifier of Iasdf as an initialiser, readable from C: the
   proxy/stub's C tables (server/ProxyStub.c) define the generated code's
   IID_Iasdf from it, the C++ code takes IID_Iasdf_Value (Identifiers.h). */

/* {6F17D3F3-8EDE-4BDE-B9A6-1343079A4FD8}: also the proxy/stub's class identifier. */
#define RIVUDEZER_IID_IASDF_INITIALIZER                                                            \
    {                                                                                              \
        0x6f17d3f3, 0x8ede, 0x4bde,                                                                \
        {                                                                                          \
            0xb9, 0xa6, 0x13, 0x43, 0x07, 0x9a, 0x4f, 0xd8                                         \
        }                                                                                          \
    }
