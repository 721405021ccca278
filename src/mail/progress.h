// The progress fields of the window while mails go out, and the speed of
// each attachment. Speeds count the bytes of the file, not the base64
// characters on the wire.
#pragma once

#include <cstdint>
#include <string>

struct TMailContext;

// The one-shot progress of a text mail, shown once before its body lines.
void ShowTextMailProgress(TMailContext& session, const std::string& file_name);
// Clears CurrentFilename, CurrentPercent, CurrentProgress and CurrentFileSize.
void ClearFileProgress(TMailContext& session);

// The progress of an attachment: started after its header lines, updated
// after every block read and sent, ended after the last block (which logs
// the speed when the file took a second or more).
void StartFileProgress(TMailContext& session, const std::string& file_name);
void UpdateFileProgress(TMailContext& session, std::int32_t bytes_read);
void EndFileProgress(TMailContext& session);
