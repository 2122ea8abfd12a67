// Collection's positional lookups: the threads' cursors, the walk along the
// chain from the nearest of its two ends and the cursor, and the position
// index that walks pay for once they have covered more steps than there are
// items.
#include <tarnel/Collection.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "collection/CollectionDetail.h"
#include "collection/CollectionState.h"

namespace tnl {

using detail::ThreadCursor;

namespace {

// Walks that have covered this many steps more than there are items pay for
// a position index; below it a walk is cheap anyway.
constexpr std::int64_t kIndexAfterSteps = 256;

// A few cursors per thread, so that walks that take turns over several
// collections (a set operation reads two and writes a third) keep theirs.
constexpr std::size_t kThreadCursors = 4;
struct ThreadCursors {
    ThreadCursor entries[kThreadCursors];
    std::size_t nextVictim = 0;
};
thread_local ThreadCursors threadCursors;

}  // namespace

ThreadCursor* detail::findThreadCursor(std::uint64_t owner) noexcept {
    for (ThreadCursor& cursor : threadCursors.entries)
        if (cursor.owner == owner) return &cursor;
    return nullptr;
}

using detail::findThreadCursor;
using detail::raiseBadPosition;

const Variant& Collection::Item(std::int32_t position) const {
    return nodeAtOrRaise(position)->value;
}

const Collection::Node* Collection::nodeAt(std::int32_t position) const noexcept {
    return withTree(detail::CollectionAccess::walkTo(*this, position));
}

Collection::Node* Collection::nodeAt(std::int32_t position) noexcept {
    return withTree(detail::CollectionAccess::walkTo(*this, position));
}

Collection::Node* Collection::atPosition(std::int32_t position) const noexcept {
    return detail::CollectionAccess::walkTo(*this, position);
}

Collection::Node* Collection::nodeAtOrRaise(std::int32_t position) const {
    Node* node = detail::CollectionAccess::walkTo(*this, position);
    if (node == nullptr) raiseBadPosition(position, count_);
    return node;
}

Collection::Node* Collection::walkChain(std::int32_t position) const noexcept {
    if (position < 1 || position > count_) return nullptr;
    if (state_->indexed_.load(std::memory_order_acquire))
        return state_->positions_[static_cast<std::size_t>(position - 1)];

    ThreadCursor* cursor = findThreadCursor(id_);
    const bool cursorCurrent = cursor != nullptr && cursor->changes == changes_ && cursor->node != nullptr;
    // The end is chosen exactly as a plain two-ended walk would choose it;
    // the cursor wins only when it is strictly nearer.
    Node* node = last_;
    std::int32_t at = count_;
    if (position <= count_ / 2) {
        node = first_;
        at = 1;
    }
    if (cursorCurrent && std::abs(position - cursor->position) < std::abs(position - at)) {
        node = cursor->node;
        at = cursor->position;
    }
    // A load and a store rather than one atomic add: threads that walk at once
    // may lose each other's steps, which only puts the index off for a while,
    // and a plain store keeps the single-threaded loop as cheap as it was.
    const std::int64_t walked = state_->walked_.load(std::memory_order_relaxed) + std::abs(position - at);
    state_->walked_.store(walked, std::memory_order_relaxed);
    for (; at < position; ++at) node = node->next_;
    for (; at > position; --at) node = node->prev_;

    if (cursor == nullptr) {
        ThreadCursors& mine = threadCursors;
        cursor = &mine.entries[mine.nextVictim];
        mine.nextVictim = (mine.nextVictim + 1) % kThreadCursors;
    }
    *cursor = ThreadCursor{id_, changes_, node, position};
    if (walked > count_ + kIndexAfterSteps) indexPositions();
    return node;
}

void Collection::indexPositions() const noexcept {
    // A thread that finds another one building the index walks on instead of
    // waiting for it.
    std::unique_lock lock(state_->indexing_, std::try_to_lock);
    if (!lock.owns_lock() || state_->indexed_.load(std::memory_order_relaxed)) return;
    try {
        state_->positions_.reserve(static_cast<std::size_t>(count_));
    } catch (const std::bad_alloc&) {
        return;  // without the index, walks still work
    }
    for (Node* node = first_; node != nullptr; node = node->next_) state_->positions_.push_back(node);
    state_->indexed_.store(true, std::memory_order_release);
}

std::int32_t* Collection::threadCursorPosition() const noexcept {
    ThreadCursor* cursor = findThreadCursor(id_);
    if (cursor == nullptr || cursor->changes != changes_ || cursor->node == nullptr) return nullptr;
    return &cursor->position;
}

}  // namespace tnl
