// Reading the text files that other programs write (flow files, the header
// text): lines end with LF or CR LF (a CR before the LF is not part of the
// line), and a Ctrl-Z ends the text.
#pragma once

#include <istream>
#include <string>

class TTextFileReader {
 public:
  explicit TTextFileReader(std::istream& in) : in_(in) {}

  // The next line; false at the end of the text.
  bool Next(std::string& line);
  // A read failed (not merely the end of the file).
  bool Failed() const { return in_.bad(); }

 private:
  std::istream& in_;
  bool ended_ = false;
};
