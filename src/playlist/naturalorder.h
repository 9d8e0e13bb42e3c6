// The order folders are listed in: by name, case-insensitive, numbers by their value (1, 2, 10).
#pragma once
#include <string>

// True when name a comes before name b.
bool NaturalLess(const std::string& a, const std::string& b);
