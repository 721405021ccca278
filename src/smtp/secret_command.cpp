#include "smtp/secret_command.h"

#include <cstring>

#include "config/value_checks.h"
#include "platform/child_process.h"

std::vector<std::string> SplitCommandWords(const std::string& command_line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (const char c : command_line) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote != 0) return {};
  if (in_word) words.push_back(word);
  return words;
}

namespace {

std::string FirstLine(const std::string& text) {
  const std::size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

TSecretCommandResult Failure(const std::string& why) {
  TSecretCommandResult result;
  result.Problem = why;
  return result;
}

// The status, and what the command said on standard error when it said
// anything.
std::string FailureText(const ChildProcess& child) {
  std::string text = DescribeExitStatus(child.ExitStatus());
  const std::string said = PrintableText(FirstLine(child.ErrorOutput()));
  if (!said.empty()) text += ": " + said;
  return text;
}

}  // namespace

TSecretCommandResult RunSecretCommand(const std::string& command_line, const std::string& directory,
                                      std::chrono::seconds limit, const EventWait& waits) {
  const std::vector<std::string> words = SplitCommandWords(command_line);
  if (words.empty()) return Failure("is not a command (an empty line or an unclosed quote)");
  ChildProcess child;
  child.SetWorkingDirectory(directory);
  if (const int error = child.Start(words[0], words, ChildOutput::kKeep); error != 0) {
    return Failure("cannot start " + PrintableText(words[0]) + ": " + std::strerror(error));
  }
  // Nothing to read from us: a command that asks gets the end at once.
  child.CloseInput();
  const ChildWaitResult ended = child.WaitForExit(ChildWait{std::chrono::milliseconds(limit), waits, nullptr});
  if (ended == ChildWaitResult::kStopped) {
    child.Kill();
    TSecretCommandResult stopped;
    stopped.Stopped = true;
    return stopped;
  }
  if (ended == ChildWaitResult::kTimedOut) {
    child.Kill();
    return Failure("gave no answer within " + std::to_string(limit.count()) + " s and was ended");
  }
  std::string output = child.TakeOutput();
  TSecretCommandResult result;
  if (child.ExitStatus() != 0) {
    result.Problem = "failed (" + FailureText(child) + ")";
  } else {
    result.Secret = FirstLine(output);
    result.Ok = !result.Secret.empty();
    if (!result.Ok) result.Problem = "printed no secret on its first line";
  }
  explicit_bzero(output.data(), output.size());
  return result;
}
