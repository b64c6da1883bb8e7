// Bit rotations of unsigned integers of a fixed width.
//
// rotl<W>(x, n) and rotr<W>(x, n) rotate x left or right by n bits within
// W bits; n must be greater than 0 and less than the width.  The _sz forms
// work on size_t, which is 64 bits wide on every platform the programs build
// for.  All of them are pure and usable in constant expressions.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

constexpr uint64_t rotl64(uint64_t x, int n) {
  return std::rotl(x, n);
}
constexpr uint64_t rotr64(uint64_t x, int n) {
  return std::rotr(x, n);
}
constexpr uint32_t rotl32(uint32_t x, int n) {
  return std::rotl(x, n);
}
constexpr uint32_t rotr32(uint32_t x, int n) {
  return std::rotr(x, n);
}
constexpr uint16_t rotl16(uint16_t x, int n) {
  return std::rotl(x, n);
}
constexpr uint16_t rotr16(uint16_t x, int n) {
  return std::rotr(x, n);
}
constexpr uint8_t rotl8(uint8_t x, int n) {
  return std::rotl(x, n);
}
constexpr uint8_t rotr8(uint8_t x, int n) {
  return std::rotr(x, n);
}
constexpr size_t rotl_sz(size_t x, int n) {
  return std::rotl(x, n);
}
constexpr size_t rotr_sz(size_t x, int n) {
  return std::rotr(x, n);
}
