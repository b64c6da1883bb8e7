// Decimal text of an unsigned integer, without printf.
//
// umaxtostr(i, buf) writes the decimal digits of i and a terminating NUL
// at the end of buf, which must hold UMAXTOSTR_BUFSIZE bytes, and returns a
// pointer to the first digit (inside buf):  0 ⇒ "0",  4 ⇒ "4",
// 18446744073709551615 ⇒ "18446744073709551615".
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

// The 20 digits of the largest 64-bit value and a NUL.
inline constexpr size_t UMAXTOSTR_BUFSIZE = 21;
static_assert(sizeof(uintmax_t) * CHAR_BIT == 64, "UMAXTOSTR_BUFSIZE assumes 64-bit uintmax_t");

[[nodiscard]] char *umaxtostr(uintmax_t i, char *buf);
