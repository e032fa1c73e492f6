/* The header for the static library's users. */
#define RVKIT_STATIC
#include "HeaderAsC99.c"
