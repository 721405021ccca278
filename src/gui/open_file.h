// Opening the program's text files for editing with the desktop's opener.
#pragma once

#include <string>

// Hands the file of that name in the directory (letter case resolved) to
// the desktop's default opener and returns at once. Nothing happens when
// there is no opener.
void OpenProgramFile(const std::string& directory, const std::string& name);
