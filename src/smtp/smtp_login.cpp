#include "smtp/smtp_login.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "mime/base64.h"
#include "smtp/secret_command.h"
#include "platform/files.h"

TAuthMechanism ChooseAuthMechanism(const TServerExtensions& extensions, SmtpAuthMode wanted) {
  switch (wanted) {
    case SmtpAuthMode::kPlain:
      return extensions.AuthPlain ? TAuthMechanism::kPlain : TAuthMechanism::kNone;
    case SmtpAuthMode::kLogin:
      return extensions.AuthLogin ? TAuthMechanism::kLogin : TAuthMechanism::kNone;
    case SmtpAuthMode::kXOAuth2:
      return extensions.AuthXOAuth2 ? TAuthMechanism::kXOAuth2 : TAuthMechanism::kNone;
    case SmtpAuthMode::kOAuthBearer:
      return extensions.AuthOAuthBearer ? TAuthMechanism::kOAuthBearer : TAuthMechanism::kNone;
    case SmtpAuthMode::kAutomatic:
      break;
  }
  if (extensions.AuthPlain) return TAuthMechanism::kPlain;
  if (extensions.AuthLogin) return TAuthMechanism::kLogin;
  return TAuthMechanism::kNone;
}

std::string AuthModeName(SmtpAuthMode mode) {
  switch (mode) {
    case SmtpAuthMode::kPlain:
      return "PLAIN";
    case SmtpAuthMode::kLogin:
      return "LOGIN";
    case SmtpAuthMode::kXOAuth2:
      return "XOAUTH2";
    case SmtpAuthMode::kOAuthBearer:
      return "OAUTHBEARER";
    case SmtpAuthMode::kAutomatic:
      break;
  }
  return "PLAIN or LOGIN";
}

std::string AuthPlainCommand(const std::string& user, const std::string& password) {
  std::string credentials;
  credentials += '\0';
  credentials += user;
  credentials += '\0';
  credentials += password;
  std::string command = "AUTH PLAIN " + EncodeBase64(credentials);
  ForgetSecret(credentials);
  return command;
}

std::string AuthPlainEcho() { return std::string("AUTH PLAIN ") + kSecretEcho; }

std::string AuthLoginAnswer(const std::string& text) { return EncodeBase64(text); }

namespace {

bool ReadPasswordFile(Log& log, const std::string& path, std::string& password) {
  const std::string on_disk = PathOnDisk(kAbsoluteName, path);
  struct stat info {};
  errno = 0;
  std::ifstream in(on_disk, std::ios::binary);
  const int open_error = errno;
  std::string why;
  if (stat(on_disk.c_str(), &info) != 0) {
    why = strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    why = "not a plain file";
  } else if (!in.is_open()) {
    why = strerror(open_error != 0 ? open_error : EIO);
  }
  if (!why.empty()) {
    log.Line("** Cannot read SMTPPASSWORDFILE " + path + ": " + why);
    return false;
  }
  if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    log.Line("** SMTPPASSWORDFILE " + path + " can be read by other users; make it private (chmod 600)");
  }
  password.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  return true;
}

bool RunPasswordCommand(const TConfiguration& config, Log& log, const EventWait& waits, std::string& password) {
  TSecretCommandResult result =
      RunSecretCommand(config.SmtpPasswordCommand, config.RunDirectory, std::chrono::seconds(config.NetTimeout), waits);
  password = std::move(result.Secret);
  if (!result.Ok && !result.Stopped) log.Line("** SMTPPASSWORDCOMMAND " + result.Problem);
  return result.Ok;
}

}  // namespace

bool FindSmtpPassword(const TConfiguration& config, Log& log, const EventWait& waits, std::string& password) {
  password.clear();
  if (!config.SmtpPasswordCommand.empty()) {
    if (!RunPasswordCommand(config, log, waits, password)) return false;
  } else if (!config.SmtpPasswordFile.empty()) {
    if (!ReadPasswordFile(log, config.SmtpPasswordFile, password)) return false;
  } else {
    password = config.SmtpPassword;
  }
  if (password.empty()) {
    log.Line("** SMTPUSER needs a password (SMTPPASSWORD, SMTPPASSWORDFILE or SMTPPASSWORDCOMMAND)");
    return false;
  }
  return true;
}

void ForgetSecret(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}
