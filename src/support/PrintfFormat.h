#pragma once

// Marks a printf-style member or function so GCC and clang check its arguments; other compilers
// (MSVC) take it as nothing.
#if defined(__GNUC__) || defined(__clang__)
#define RLE_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define RLE_PRINTF_FORMAT(formatIndex, firstArgument)
#endif
