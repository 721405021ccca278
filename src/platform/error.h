// The one exception type of a run: an error that no step handles (a
// configuration number that is not a number, a file error on the log file or
// on a file being mailed, ...). It is thrown where it happens and caught at
// the run boundary, where the window shows it in an error box and the console
// prints it and exits with status 2. The message is shown followed by ".".
#pragma once

#include <stdexcept>
#include <string>

class BraxolinError : public std::runtime_error {
 public:
  explicit BraxolinError(const std::string& message) : std::runtime_error(message) {}
};
