// The expression being evaluated, kept for the Near line of error reports.
#pragma once

#include "memory/collector.h"

namespace vum::eval {

// The expression being evaluated, for the Near line of error reports; each
// block evaluation puts back its caller's when it ends.
// The scopes are chained, innermost first, so that an error raised inside
// the environment's own code can name the user's expression that led there.
class CurrentBlock {
public:
    CurrentBlock() : saved_(gc::roots.current_expression), outer_(innermost_) { innermost_ = this; }
    ~CurrentBlock() {
        gc::roots.current_expression = saved_;
        innermost_ = outer_;
    }
    CurrentBlock(const CurrentBlock&) = delete;
    CurrentBlock& operator=(const CurrentBlock&) = delete;

    static const CurrentBlock* innermost() { return innermost_; }
    const CurrentBlock* outer() const { return outer_; }
    // The expression that was current when this scope began: its caller's.
    const gc::Roots::Expression& caller() const { return saved_; }
    // Whether errors raised inside end at this scope (a try's block).
    bool catches() const { return catches_; }

protected:
    bool catches_ = false;

private:
    gc::Roots::Expression saved_;
    CurrentBlock* outer_;
    static inline CurrentBlock* innermost_ = nullptr;
};

// Marks where a try takes the errors raised inside: code that catches its
// own errors is shown as it is, not as its caller.
class CatchingScope : public CurrentBlock {
public:
    CatchingScope() { catches_ = true; }
};

}  // namespace vum::eval
