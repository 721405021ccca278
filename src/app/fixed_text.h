// A text with a fixed capacity: a longer value is cut to its first N
// characters when it is stored, as every text field of the run state is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

template <std::size_t N>
class FixedText {
 public:
  static constexpr std::size_t kCapacity = N;

  FixedText() = default;
  FixedText(std::string_view text) : text_(text.substr(0, N)) {}  // NOLINT: implicit on purpose
  FixedText(const char* text) : FixedText(std::string_view(text)) {}  // NOLINT
  FixedText(const std::string& text) : FixedText(std::string_view(text)) {}  // NOLINT

  FixedText& operator=(std::string_view text) {
    text_.assign(text.substr(0, N));
    return *this;
  }
  FixedText& operator=(const std::string& text) { return *this = std::string_view(text); }
  FixedText& operator=(const char* text) { return *this = std::string_view(text); }

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }  // NOLINT
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }

  bool operator==(const char* other) const { return text_ == other; }
  bool operator==(const std::string& other) const { return text_ == other; }
  template <std::size_t M>
  bool operator==(const FixedText<M>& other) const {
    return text_ == other.str();
  }
  friend std::string operator+(const std::string& a, const FixedText& b) { return a + b.text_; }
  friend std::string operator+(const char* a, const FixedText& b) { return a + b.text_; }
  friend std::string operator+(const FixedText& a, const std::string& b) { return a.text_ + b; }
  friend std::string operator+(const FixedText& a, const char* b) { return a.text_ + b; }

 private:
  std::string text_;
};
