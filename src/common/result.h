// Value-or-error results: the one way an operation of the launcher reports a failure.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace common {

// The failure half of a result: one message, "doing what: cause".
struct Failure {
    std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.message)) {}

    bool ok() const { return state_.index() == 0; }

    const T& value() const& {
        assert(ok() && "value() of a failed Result");
        return std::get<0>(state_);
    }
    T& value() & {
        assert(ok() && "value() of a failed Result");
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok() && "value() of a failed Result");
        return std::get<0>(std::move(state_));
    }
    const std::string& error() const {
        assert(!ok() && "error() of a successful Result");
        return std::get<1>(state_);
    }

private:
    std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : error_(std::move(failure.message)), failed_(true) {}

    bool ok() const { return !failed_; }
    const std::string& error() const {
        assert(!ok() && "error() of a successful Result");
        return error_;
    }

private:
    std::string error_;
    bool failed_ = false;
};

}  // namespace common
