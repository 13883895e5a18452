#pragma once

// Emscripten's libc++ (13) lacks std::bit_cast, which the content tables use
// in constant expressions; the compiler's builtin does the same. Included
// ahead of every source in the browser build.
#ifdef __cplusplus
#include <bit>
#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From), "bit_cast needs equal sizes");
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
#endif
