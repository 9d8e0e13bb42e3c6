// Where the installed program keeps its user's guide.
#pragma once
#include <string>

// The file name of the user's guide in that folder.
inline constexpr char kGuideName[] = "guide.md";

// The documentation folder of the installed tree the program file lies in (for /usr/bin/orvane,
// /usr/share/doc/orvane), found from the program file itself, so the guide is found wherever the
// tree was installed. `bindir` (the folder of argv[0]) serves when the program file cannot be
// read.
std::string InstalledDocDir(const char* bindir);
