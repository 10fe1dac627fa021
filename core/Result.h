// A value or an error message: how readers, writers and host commands report failure without
// throwing into their callers.
#pragma once

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quorvant {

struct Error {
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::move(value)) {}
    Result(Error error) : data_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(data_); }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<T>(data_); }
    const T& value() const { return std::get<T>(data_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<Error>(data_).message; }

private:
    std::variant<T, Error> data_;
};

struct Done {};
using Status = Result<Done>;
inline Status ok() { return Done{}; }

// `work()`, or the error "`what` ran out of memory" when an allocation in it fails (what it held is
// freed as the failure unwinds): the edge of work whose size its input decides, such as an export.
template <class Work>
auto unlessOutOfMemory(std::string_view what, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {  // a size past what a container can hold
    }
    return Error{std::string(what) + " ran out of memory"};
}

}  // namespace quorvant
