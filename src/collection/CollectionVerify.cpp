// Collection::verify: the chain, the cursor and the position index checked
// here, the red-black rules by RedBlackTree, the hash index by KeyIndex, and
// the key order, the remembered bounds and the keyed nodes that chain, tree
// and hash index must share; before the tree is built, that keyed nodes carry
// no tree links, no two share a key and the greatest key, if remembered, is.
#include <tarnel/Collection.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "collection/CollectionDetail.h"
#include "collection/CollectionState.h"
#include "collection/KeyIndex.h"
#include "collection/RedBlackTree.h"

namespace tnl {

using detail::KeyIndex;
using detail::RedBlackTree;

using detail::compareKeys;
using detail::findThreadCursor;
using detail::ThreadCursor;

// --- Invariants --------------------------------------------------------------------

bool Collection::verify(std::string* why) const {
    auto fail = [why](std::string message) {
        if (why != nullptr) *why = std::move(message);
        return false;
    };

    if (nil_ == nullptr || nil_ != sentinel_.get()) return fail("the sentinel is not the collection's own node");
    // No thread builds the tree while it is checked.
    const std::lock_guard treeSettled(state_->treeBuilding_);
    const bool tree = state_->treeBuilt_.load(std::memory_order_relaxed);
    if (nil_->red_) return fail("the sentinel is red");
    if (nil_->hasKey_) return fail("the sentinel has a key");
    if (nil_->left_ != nil_ || nil_->right_ != nil_) return fail("the sentinel has children");

    std::vector<const Node*> keyed;
    if (std::string problem = checkChain(tree, keyed); !problem.empty()) return fail(std::move(problem));
    if (std::string problem = checkPositionIndex(); !problem.empty()) return fail(std::move(problem));
    std::sort(keyed.begin(), keyed.end(), std::less<const Node*>());  // for the lookups below
    if (keyed_ != keyed.size()) {
        return fail("the collection counts " + std::to_string(keyed_) + " keyed items but the chain holds " +
                    std::to_string(keyed.size()));
    }
    if (std::string problem = tree ? checkTree(keyed) : checkUnbuiltTree(keyed); !problem.empty())
        return fail(std::move(problem));
    if (!state_->keysIndexed_.load(std::memory_order_acquire)) {
        if (state_->keys_.used != 0 || state_->keys_.slots) return fail("a key index that is not built holds slots");
    } else if (std::string index = KeyIndex::check(state_->keys_, keyed.data(), keyed.size()); !index.empty()) {
        return fail(std::move(index));
    }
    return true;
}

// The chain: back links, ends, count, cursor; keyless nodes stay out of the
// tree, and so do keyed ones before it is built. Collects the keyed nodes.
std::string Collection::checkChain(bool tree, std::vector<const Node*>& keyed) const {
    std::int32_t seen = 0;
    const ThreadCursor* cursor = threadCursorPosition() != nullptr ? findThreadCursor(id_) : nullptr;
    bool cursorSeen = false;
    const Node* prev = nullptr;
    for (const Node* node = first_; node != nullptr; node = node->next_) {
        if (seen == count_) return "the chain holds more nodes than Count (" + std::to_string(count_) + ")";
        ++seen;
        const std::string at = " at position " + std::to_string(seen);
        if (node == nil_) return "the sentinel is in the chain" + at;
        if (node->prev_ != prev) return "the back link is broken" + at;
        if (cursor != nullptr && node == cursor->node) {
            if (cursor->position != seen)
                return "the cursor says position " + std::to_string(cursor->position) + " for the node" + at;
            cursorSeen = true;
        }
        const bool treeLinks =
            node->left_ != nullptr || node->right_ != nullptr || node->parent_ != nullptr || node->red_;
        if (node->hasKey_) {
            keyed.push_back(node);
            if (!tree && treeLinks) return "the keyed node" + at + " carries tree links before the tree is built";
        } else if (treeLinks) {
            return "the keyless node" + at + " carries tree links";
        }
        prev = node;
    }
    if (prev != last_) return "lastNode is not the end of the chain";
    if (seen != count_)
        return "the chain holds " + std::to_string(seen) + " nodes but Count is " + std::to_string(count_);
    if (cursor != nullptr && !cursorSeen) return "the cursor points at a node outside the chain";
    return {};
}

// The position index, while there is one, names every node of the chain at its place.
std::string Collection::checkPositionIndex() const {
    if (!state_->indexed_.load(std::memory_order_acquire)) return {};
    if (state_->positions_.size() != static_cast<std::size_t>(count_)) return "the position index is out of date";
    std::size_t at = 0;
    for (const Node* node = first_; node != nullptr; node = node->next_, ++at) {
        if (state_->positions_[at] != node)
            return "the position index names another node at position " + std::to_string(at + 1);
    }
    return {};
}

// Before the tree is built: no root and no bounds but the greatest key, which,
// when remembered, is the greatest of the keyed nodes; no two share a key.
std::string Collection::checkUnbuiltTree(const std::vector<const Node*>& keyed) const {
    if (root_ != nil_) return "the key tree has a root before it is built";
    if (least_ != nullptr || sharedPrefix_ != 0) return "the tree's bounds are set before it is built";
    std::vector<std::u16string_view> keys;
    keys.reserve(keyed.size());
    for (const Node* node : keyed) keys.push_back(node->key());
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return "two items share a key";
    if (greatest_ != nullptr && (!std::binary_search(keyed.begin(), keyed.end(), greatest_, std::less<const Node*>()) ||
                                 greatest_->key() != keys.back()))
        return "the greatest key is not the one the collection remembers";
    if (keyed.empty() && greatest_ != nullptr) return "a collection without keys remembers a greatest key";
    return {};
}

// The tree: sentinel leaves, parent links, colours, equal black heights,
// ascending keys, and exactly the keyed nodes of the chain.
std::string Collection::checkTree(const std::vector<const Node*>& keyed) const {
    const auto fail = [](std::string message) { return message; };
    if (root_->red_) return fail("the root is red");
    const Node* greatest = nullptr;
    for (const Node* node = root_; node != nil_ && node != nullptr; node = node->right_) greatest = node;
    if (greatest != greatest_) return fail("the greatest key is not the one the collection remembers");
    const Node* least = nullptr;
    for (const Node* node = root_; node != nil_ && node != nullptr; node = node->left_) least = node;
    if (least != least_) return fail("the least key is not the one the collection remembers");
    std::size_t shared = 0;
    if (least != nullptr && greatest != nullptr) compareKeys(least->key(), greatest->key(), 0, shared);
    if (shared != sharedPrefix_)
        return fail("the prefix that every key shares is not the one the collection remembers");
    if (root_ != nil_ && root_->parent_ != nil_) return fail("the root has a parent");
    std::size_t inTree = 0;
    const Node* previousKeyed = nullptr;
    const std::string problem = RedBlackTree::check(
        root_, nil_, keyed.size(),
        [&keyed](const Node* node) -> std::string {
            if (node == nullptr || !node->hasKey_) return "the tree holds a node without a key";
            if (!std::binary_search(keyed.begin(), keyed.end(), node, std::less<const Node*>()))
                return "the tree holds a node that is not in the chain";
            return {};
        },
        [&previousKeyed, &inTree](const Node* node) -> std::string {
            if (previousKeyed != nullptr && !(previousKeyed->key() < node->key()))
                return "the keys are not in strictly ascending order in the tree";
            previousKeyed = node;
            ++inTree;
            return {};
        });
    if (!problem.empty()) return fail(problem);
    if (inTree != keyed.size()) {
        return fail("the tree holds " + std::to_string(inTree) + " nodes but the chain " +
                    std::to_string(keyed.size()) + " keyed ones");
    }
    return {};
}

}  // namespace tnl
