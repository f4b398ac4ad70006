// The two calls of Android's system library that the shim uses, declared
// here from what they take: both are bound weakly, so that their address is
// null on a platform that lacks them.
#pragma once

#include <cstddef>

// The sanitizer's error level; the shim only ever asks for "disabled".
enum class fdsan_level : int { disabled = 0 };

// android_mallopt option that sets the heap memory-tagging level; its argument
// is a 4-byte integer, and level 0 turns tagging off.
inline constexpr int MALLOPT_SET_HEAP_TAGGING_LEVEL = 8;
inline constexpr int HEAP_TAGGING_LEVEL_NONE = 0;

extern "C" {
__attribute__((weak)) fdsan_level android_fdsan_set_error_level(fdsan_level new_level);
__attribute__((weak)) bool android_mallopt(int opcode, void* arg, std::size_t arg_size);
}
