#pragma once

// The outcome of one background operation of the set's media work: a value,
// or an error. The cancellation error is one distinct outcome that no caller
// shows; every other error's description is the sentence for the user. Plain
// values; any thread.

#include <QString>
#include <utility>
#include <variant>

namespace zel {

struct TaskError {
  enum class Kind {
    cancelled,  // the caller gave up; never shown
    failed,     // a sentence of ours or the platform's own words
    scanFailed  // a decode scan stopped at `positionSeconds`
  };
  Kind kind = Kind::cancelled;
  QString message;
  double positionSeconds = 0.0;

  static TaskError cancellation() { return {}; }
  static TaskError failure(QString message) { return {Kind::failed, std::move(message), 0.0}; }
  static TaskError scanFailure(double positionSeconds, QString message) {
    return {Kind::scanFailed, std::move(message), positionSeconds};
  }
  bool isCancellation() const { return kind == Kind::cancelled; }
  // The message; a scan failure adds " Decoded through source 1.234 seconds."
  // written the same in every locale.
  QString errorDescription() const;
};

template <typename T>
class Outcome {
 public:
  Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Outcome(TaskError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  bool cancelled() const { return !ok() && error().isCancellation(); }
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  const TaskError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, TaskError> state_;
};

// An operation that yields nothing but success.
using Done = Outcome<std::monostate>;

}  // namespace zel
