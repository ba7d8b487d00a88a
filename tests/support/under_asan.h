#pragma once
// VELK_UNDER_ASAN is defined in a build with AddressSanitizer, whose shadow
// memory and redzones make memory figures mean something else.
#if defined(__SANITIZE_ADDRESS__)
#define VELK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_UNDER_ASAN 1
#endif
#endif
