#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

// A host name a reverse lookup found, or none. Most conversations never get
// one, and a table of a million conversations keeps one of these per address:
// it takes one pointer until it holds a name, where a string takes four.
class THostName {
public:
  THostName() = default;
  THostName(std::string text) { *this = std::move(text); }
  THostName(const THostName &other) { *this = other; }
  THostName(THostName &&) noexcept = default;
  THostName &operator=(const THostName &other) {
    if (this != &other)
      text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
    return *this;
  }
  THostName &operator=(THostName &&) noexcept = default;
  THostName &operator=(std::string text) {
    text_ = text.empty() ? nullptr : std::make_unique<std::string>(std::move(text));
    return *this;
  }

  bool empty() const { return !text_; }
  const std::string &str() const { return text_ ? *text_ : none(); }
  operator const std::string &() const { return str(); }

  friend bool operator==(const THostName &a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const THostName &a, const THostName &b) { return a.str() == b.str(); }
  friend std::ostream &operator<<(std::ostream &out, const THostName &name) {
    return out << name.str();
  }

private:
  static const std::string &none() {
    static const std::string empty;
    return empty;
  }
  std::unique_ptr<std::string> text_;
};
