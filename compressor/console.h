// Console output of the compressor. The program's own texts are code page 437
// bytes, shown converted to UTF-8 when the locale's character set is UTF-8;
// names given by the user are printed as they are.
#pragma once

#include <cstddef>
#include <string>

// Where console output goes; standard output unless a test or fuzzer swaps it.
using ConsoleSink = void (*)(const char* data, std::size_t size);
extern ConsoleSink console_sink;

// Formats bytes as they are (ASCII formats, host strings as arguments).
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints one of the program's own texts, in code page 437.
void Say(const char* text);
// Code page 437 text as the console shows it: converted to UTF-8 when the
// locale's character set is UTF-8, else as it stands.
std::string ConsoleText(const char* text);
// The code page 437 bytes of text as UTF-8.
std::size_t Cp437ToUtf8(const char* text, char* out, std::size_t out_size);
// Whether standard output is a terminal: the progress count is shown only
// there.
bool OutputIsTerminal();
// The language rule (LocaleAsksForEnglish) over this process's environment.
bool EnvironmentAsksForEnglish();
