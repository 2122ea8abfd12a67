/// \file
/// TARNEL_EXPORT: marks what a shared libtarnel exports, the public classes
/// and functions of the headers under `tarnel/`; everything else in the
/// library is built hidden, so it is neither a symbol a program can bind to
/// nor one the dynamic linker has to resolve. On ELF systems the mark is the
/// default visibility (harmless in a static library, where nothing is
/// hidden from the program that links it). On Windows it is dllexport while
/// the DLL itself is compiled (TARNEL_BUILDING_SHARED), dllimport in a
/// program that uses the DLL (TARNEL_SHARED, which the CMake target and the
/// pkg-config file of a shared build define) and nothing at all for the
/// static library.
#pragma once

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(TARNEL_BUILDING_SHARED)
#define TARNEL_EXPORT __declspec(dllexport)
#elif defined(TARNEL_SHARED)
#define TARNEL_EXPORT __declspec(dllimport)
#else
#define TARNEL_EXPORT
#endif
#else
/// Exported from a shared libtarnel (see the file comment).
#define TARNEL_EXPORT __attribute__((visibility("default")))
#endif
