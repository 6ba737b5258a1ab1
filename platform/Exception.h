#pragma once

#include <stdexcept>
#include <string>

// An error meant for the user. The message is kept whole: what() is a C
// string and would end the text at the first NUL character a field may hold.
class Exception : public std::runtime_error {
public:
  explicit Exception(std::string message) : std::runtime_error(message), message_(std::move(message)) {}
  const std::string& Message() const { return message_; }

private:
  std::string message_;
};
