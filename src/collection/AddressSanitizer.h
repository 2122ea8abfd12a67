// AddressSanitizer: whether this build runs under AddressSanitizer, answered
// once for the library (the node slabs poison their free slots) and for the
// tests that expect the sanitizer's report. g++ defines __SANITIZE_ADDRESS__;
// clang answers only through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TNL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TNL_ADDRESS_SANITIZER 1
#endif
#endif
#if !defined(TNL_ADDRESS_SANITIZER)
#define TNL_ADDRESS_SANITIZER 0
#endif
