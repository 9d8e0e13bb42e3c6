// The one place that writes user-visible lines to standard output.
#pragma once
#include <string>

// Prints a wide text as UTF-8 followed by a line feed, and flushes, whatever its length.
void ovPutLine(const std::wstring& text);
// Prints the text as it is (no line feed added) and flushes.
void ovPutText(const std::wstring& text);
