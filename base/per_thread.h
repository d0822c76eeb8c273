#pragma once
#include <type_traits>

namespace lorv {

// The type of every thread_local variable of the program: one that needs no destructor. With
// the Windows toolchain (mingw-w64's emulated thread storage) a thread's storage is freed before
// the destructors of its thread_local objects run, so such a destructor frees whatever the
// freed memory holds by then: a heap fault at every thread's end. `thread_local
// PerThread<std::string> x;` does not compile, and the test "thread_locals" finds a
// thread_local declared without it.
template <class T>
requires std::is_trivially_destructible_v<T>
using PerThread = T;

}  // namespace lorv
