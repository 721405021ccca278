#include "smtp/sasl_oauth.h"

#include <string.h>

#include <cctype>
#include <optional>

#include "config/value_checks.h"
#include "mime/base64.h"
#include "platform/openssl_loader.h"

namespace {

constexpr char kSeparator = '\x01';
constexpr std::size_t kReasonLimit = 200;

// Sends the text base64-encoded and leaves no copy of the token behind.
std::string EncodedSecret(std::string& text) {
  std::string encoded = EncodeBase64(text);
  explicit_bzero(text.data(), text.size());
  return encoded;
}

// A saslname: "," and "=" cannot stand in the GS2 header as they are.
std::string SaslName(const std::string& user) {
  std::string name;
  for (const char c : user) {
    if (c == ',') {
      name += "=2C";
    } else if (c == '=') {
      name += "=3D";
    } else {
      name += c;
    }
  }
  return name;
}

std::string DecodedBase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return "";
  std::string bytes(text.size() / 4 * 3, '\0');
  const int count = OpenSsl().decode_base64(reinterpret_cast<unsigned char*>(bytes.data()),
                                            reinterpret_cast<const unsigned char*>(text.data()),
                                            static_cast<int>(text.size()));
  if (count < 0) return "";
  std::size_t padding = 0;
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
  bytes.resize(static_cast<std::size_t>(count) - std::min<std::size_t>(padding, 2));
  return bytes;
}

// The value of a JSON member that is a string or a number, looked up by its
// name at any depth: enough for the flat objects of error challenges.
std::optional<std::string> JsonMember(const std::string& json, const std::string& name) {
  const std::string quoted = "\"" + name + "\"";
  std::size_t at = json.find(quoted);
  if (at == std::string::npos) return std::nullopt;
  at += quoted.size();
  while (at < json.size() && std::isspace(static_cast<unsigned char>(json[at]))) ++at;
  if (at >= json.size() || json[at] != ':') return std::nullopt;
  ++at;
  while (at < json.size() && std::isspace(static_cast<unsigned char>(json[at]))) ++at;
  std::string value;
  if (at < json.size() && json[at] == '"') {
    for (++at; at < json.size() && json[at] != '"'; ++at) {
      if (json[at] == '\\' && at + 1 < json.size()) ++at;
      value += json[at];
    }
  } else {
    while (at < json.size() && std::isdigit(static_cast<unsigned char>(json[at]))) value += json[at++];
  }
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string XOAuth2InitialResponse(const std::string& user, const std::string& token) {
  std::string text = "user=" + user + kSeparator + "auth=Bearer " + token + kSeparator + kSeparator;
  return EncodedSecret(text);
}

std::string OAuthBearerInitialResponse(const std::string& user, const std::string& token, const std::string& host,
                                       std::uint16_t port) {
  std::string text = "n,a=" + SaslName(user) + "," + kSeparator + "host=" + host + kSeparator +
                     "port=" + std::to_string(port) + kSeparator + "auth=Bearer " + token + kSeparator + kSeparator;
  return EncodedSecret(text);
}

std::string OAuthErrorReason(const std::string& challenge) {
  const std::string json = DecodedBase64(challenge);
  std::string reason = json;
  if (const auto status = JsonMember(json, "status")) {
    reason = *status;
    if (const auto scope = JsonMember(json, "scope")) reason += ", scope " + *scope;
  }
  if (reason.empty()) return "no reason given";
  return PrintableText(reason.substr(0, kReasonLimit));
}
