// std::bit_cast for the C++ library of Debian's Emscripten (3.1.6, libc++
// 13), which has <bit> without it; the web build includes this header in
// every source (web/CMakeLists.txt). The compiler's builtin is what newer
// libraries implement it with. Where the library has its own, this adds
// nothing.
#pragma once

#ifdef __cplusplus
#include <bit>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From), "bit_cast between types of one size");
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
#endif
