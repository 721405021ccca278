// The progress fields of the window while a message goes out.
#pragma once

#include <string>

struct TMailSession;

// The one-shot progress of a text mail, shown once before its body lines:
// the whole file counts as sent.
void ShowTextMailProgress(TMailSession& session, const std::string& file_name);
// Clears CurrentFilename, CurrentPercent, CurrentProgress and CurrentFileSize.
void ClearFileProgress(TMailSession& session);
