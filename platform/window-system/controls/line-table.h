// An ascending table of positions, one a line (where each line starts, in
// bytes, characters or pixels), that an edit moves on past the edited
// lines. The move is not written into every later entry: the entries from
// one line on carry a pending amount, and a later edit moves that line
// to its own, writing only the entries in between. Edits near one another
// (typing, deleting, pasting at a place) so cost what they touch, however
// many lines follow.
#pragma once
#include <cstddef>
#include <vector>

namespace vum::win::controls::detail {

// The elements at..at+removed of v give way to `added`, the tail moved
// once at most.
template <typename T>
void splice(std::vector<T>& v, size_t at, size_t removed, const std::vector<T>& added) {
    if (added.size() > removed) v.insert(v.begin() + ptrdiff_t(at + removed), added.size() - removed, T{});
    else v.erase(v.begin() + ptrdiff_t(at + added.size()), v.begin() + ptrdiff_t(at + removed));
    for (size_t k = 0; k < added.size(); k++) v[at + k] = added[k];
}

template <typename T>
class LineTable {
public:
    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    T operator[](size_t i) const { return i >= moved_ ? T(values_[i] + pending_) : values_[i]; }
    T back() const { return (*this)[values_.size() - 1]; }

    void assign(size_t n, T value) {
        values_.assign(n, value);
        moved_ = values_.size(), pending_ = T{};
    }
    void push_back(T value) {
        settle(values_.size());
        values_.push_back(value);
        moved_ = values_.size();
    }

    // The entries from i on moved by `by`. Unsigned entries wrap, so a
    // negative move is the amount's two's complement.
    void move_from(size_t i, T by) {
        settle(i);
        pending_ = T(pending_ + by);
    }

    // The entries at..at + removed give way to `added` (their values as
    // they are to read); the entries after them keep what they read.
    void splice(size_t at, size_t removed, const std::vector<T>& added) {
        settle(at + removed);
        vum::win::controls::detail::splice(values_, at, removed, added);
        moved_ = at + added.size();
    }

    // The first entry greater than `value`, or size(): the entries ascend.
    size_t upper_bound(T value) const {
        size_t low = 0, high = values_.size();
        while (low < high) {
            size_t mid = low + (high - low) / 2;
            if (value < (*this)[mid]) high = mid;
            else low = mid + 1;
        }
        return low;
    }

private:
    // The pending amount made to start at entry `at`: the entries between
    // its old start and `at` written as they read.
    void settle(size_t at) {
        if (at > values_.size()) at = values_.size();
        if (pending_ == T{} || moved_ >= values_.size()) {
            moved_ = at, pending_ = T{};
            return;
        }
        for (; moved_ < at; moved_++) values_[moved_] = T(values_[moved_] + pending_);
        for (; moved_ > at; moved_--) values_[moved_ - 1] = T(values_[moved_ - 1] - pending_);
        if (moved_ >= values_.size()) pending_ = T{};
    }

    std::vector<T> values_;
    size_t moved_ = 0;  // the first entry the pending amount applies to
    T pending_{};
};

}  // namespace vum::win::controls::detail
