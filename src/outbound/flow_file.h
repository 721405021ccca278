// Flow files: text files of lines, each naming a file to send. A line may
// begin with "#" or "^" (delete the file after mailing); a Ctrl-Z ends the
// text. The outbound scan and the rewrite after delivery read a line the
// same way, so that the rewrite finds exactly the line an entry came from.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

struct TFlowLine {
  std::string name;  // as written, prefix removed, remapped
  bool delete_after = false;
};

// The file a (non-empty) line names: the line as written, a leading "#" or
// "^" removed, and the first occurrence of `remap_from` (when not empty,
// found ignoring letter case) replaced by `remap_to`.
TFlowLine ParseFlowLine(const std::string& line, const std::string& remap_from, const std::string& remap_to);

// The path on disk of the file a line names: the name as written when it
// exists, otherwise the one that differs from it only in letter case. Two
// lines that name the same file give the same path.
std::string FlowLineFile(const std::string& base, const TFlowLine& parsed, DirectoryListings* listings = nullptr);

// The lines of a flow file, empty ones included, without their line ends
// (LF or CR LF); a Ctrl-Z ends the text. False when it cannot be opened or
// read. `after_end`, when given, receives the bytes from the Ctrl-Z on.
bool ReadFlowFile(const std::string& base, const std::string& path, std::vector<std::string>* lines,
                  std::string* after_end = nullptr, DirectoryListings* listings = nullptr);
