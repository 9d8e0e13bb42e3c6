// One-line prompts for file and folder names: typed with echo on the terminal's line, Backspace
// and Ctrl-U to edit, Tab to complete a file name, Enter to end, an empty line to cancel.
#pragma once
#include <string>
#include <vector>

// Asks `question` and reads the answer (UTF-8, at most 259 bytes). False when cancelled (an empty
// line, the end of input, a quit signal).
bool PromptLine(const std::wstring& question, std::string* answer);

// A typed name as a path: "~" is the home folder, a relative name is taken from the working
// folder.
std::string ExpandTypedPath(const std::string& typed);
// What Tab adds to a typed name: the rest of the one entry it starts, or what all those it starts
// have in common; `choices` gets them all (folders end with '/') when there are several.
std::string CompleteTypedPath(const std::string& typed, std::vector<std::string>* choices);
