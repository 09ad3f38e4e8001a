// FunctionWithResult: a function object handed to the UI thread.
//
// Another thread wraps the work in a FunctionWithResult<T> and passes it to
// the shell's callOnUiThreadSync (and then reads `result`) or, without
// waiting, to callOnUiThreadAsync, which takes ownership. run() calls the
// function and keeps what it returns; an empty function throws
// std::bad_function_call.
#pragma once

#include <functional>
#include <utility>

namespace tarnel {

class FunctionWithResultBase {
public:
    virtual ~FunctionWithResultBase() = default;
    virtual void run() = 0;
};

template <typename T>
class FunctionWithResult : public FunctionWithResultBase {
public:
    explicit FunctionWithResult(std::function<T()> f) : function(std::move(f)) {}
    void run() override { result = function(); }

    std::function<T()> function;
    T result{};
};

template <>
class FunctionWithResult<void> : public FunctionWithResultBase {
public:
    explicit FunctionWithResult(std::function<void()> f) : function(std::move(f)) {}
    void run() override { function(); }

    std::function<void()> function;
};

// Hands `function` to the UI thread without waiting.
void callFunctionOnUiThreadAsync(std::function<void()> function);

} // namespace tarnel
