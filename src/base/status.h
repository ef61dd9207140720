// Errors are values: every fallible operation returns a Status or a Result<T>.
// Only the command layer turns a failed Status into a red line and an exit code.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tmbr {

class [[nodiscard]] Status {
 public:
  enum class Code {
    kOk,
    kFailure,   // ends the command: red line on standard output, exit status 1
    kNotFound,  // a failure whose cause is a missing file, path or network path
    kFatal,     // stops the process: text on standard error, exit status 2
  };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status Failure(std::string message) { return Status(Code::kFailure, std::move(message)); }
  static Status NotFound(std::string message) {
    return Status(Code::kNotFound, std::move(message));
  }
  static Status Fatal(std::string message) { return Status(Code::kFatal, std::move(message)); }

  bool ok() const { return code_ == Code::kOk; }
  bool isNotFound() const { return code_ == Code::kNotFound; }
  bool isFatal() const { return code_ == Code::kFatal; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  Code code_ = Code::kOk;
  std::string message_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}         // NOLINT(google-explicit-constructor)
  Result(Status status) : v_(std::move(status)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T& value() & { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  Status status() const { return ok() ? Status::Ok() : std::get<Status>(v_); }

 private:
  std::variant<T, Status> v_;
};

}  // namespace tmbr
