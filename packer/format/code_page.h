// Code page 437, the character set of names in volumes and of the messages:
// its upper-casing and its conversions to and from UTF-8. Pure functions.
#pragma once

#include <cstddef>
#include <string>

// The longest UTF-8 form of one code page 437 byte.
constexpr std::size_t CP437_UTF8_MAX = 3;

// Writes the UTF-8 form of one code page 437 byte into out (at least
// CP437_UTF8_MAX bytes); returns its length. Bytes below 0x80 stay as they are.
std::size_t Cp437ByteToUtf8(unsigned char c, char* out);

// Code page 437 text as UTF-8.
std::string Cp437ToUtf8(const char* text, std::size_t n);

// UTF-8 text as code page 437: each character becomes its byte, and one
// with no code page 437 form, or bytes that are no UTF-8, become missing.
std::string Utf8ToCp437(const char* text, char missing);

// Whether the bytes are well-formed UTF-8 (any character, none overlong,
// no surrogate).
bool IsUtf8(const char* text, std::size_t n);

// UTF-8 text as code page 437, refusing rather than replacing: false when
// the bytes are no UTF-8 (an overlong or cut sequence included) or a
// character has no code page 437 form.
bool Utf8ToCp437Exact(const char* text, std::size_t n, std::string& out);
