// Whether this is a sanitizer build (ASan or TSan, with g++ or clang): such a build runs several times slower, so
// tests pace their streams down or leave their longest cases to the plain build.
#pragma once

namespace korvatest
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
} // namespace korvatest
