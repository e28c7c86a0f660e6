// Value-or-error results: the one way an operation of the launcher reports a failure. The error
// is a message ("doing what: cause") unless a module gives its failures a type of their own
// (Result<T, UpdateError>), so callers can branch on kinds instead of strings.
#pragma once

#include <cassert>
#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace common {

// The failure half of a result with a message: one message, "doing what: cause".
struct Failure {
    std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) requires std::same_as<E, std::string>
        : state_(std::in_place_index<1>, std::move(failure.message)) {}
    // A typed error converts on its own: it can never be mistaken for the value.
    Result(E error) requires(!std::same_as<E, std::string> && !std::same_as<T, E>)
        : state_(std::in_place_index<1>, std::move(error)) {}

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
    const E& error() const {
        assert(!ok() && "error() of a successful Result");
        return std::get<1>(state_);
    }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(Failure failure) requires std::same_as<E, std::string>
        : state_(std::in_place_index<1>, std::move(failure.message)) {}
    Result(E error) requires(!std::same_as<E, std::string>)
        : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    const E& error() const {
        assert(!ok() && "error() of a successful Result");
        return std::get<1>(state_);
    }

private:
    std::variant<std::monostate, E> state_;
};

}  // namespace common
