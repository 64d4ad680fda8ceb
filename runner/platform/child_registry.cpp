// The one registry of served children behind end_all_children, for both systems.

#include "runner/platform/child_registry.hpp"

#include "runner/util/locks.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace verdict::platform::child_registry {

namespace {

struct Registry {
    std::mutex lock;
    bool ending = false;
    std::vector<Served> children;
};

// Never destroyed: a process may end while cases still use it.
Registry& registry() {
    static auto* const children = new Registry;
    return *children;
}

// The same trees where a crash handler can read them: 0 marks a free slot (no process group or
// job has that number).
constexpr std::size_t lock_free_slots = 256;
std::atomic<std::intptr_t> lock_free_trees[lock_free_slots];

void hold_without_lock(std::intptr_t tree) {
    for (auto& slot : lock_free_trees) {
        std::intptr_t free = 0;
        if (slot.compare_exchange_strong(free, tree)) {
            return;
        }
    }
}

void drop_without_lock(std::intptr_t tree) {
    for (auto& slot : lock_free_trees) {
        std::intptr_t held = tree;
        if (slot.compare_exchange_strong(held, 0)) {
            return;
        }
    }
}

} // namespace

bool ending() {
    auto& served = registry();
    std::lock_guard const guard(served.lock);
    return served.ending;
}

bool add(Served child) {
    auto& served = registry();
    std::lock_guard const guard(served.lock);
    if (served.ending) {
        return false;
    }
    served.children.push_back(child);
    hold_without_lock(child.tree);
    return true;
}

void remove(std::intptr_t tree) {
    auto& served = registry();
    std::lock_guard const guard(served.lock);
    std::erase_if(served.children, [&](const Served& child) { return child.tree == tree; });
    drop_without_lock(tree);
}

void end_all_without_locks(void (*end)(std::intptr_t tree)) noexcept {
    for (auto& slot : lock_free_trees) {
        if (std::intptr_t const tree = slot.load(); tree != 0) {
            end(tree);
        }
    }
}

void end_all(const std::function<void(const std::vector<Served>&)>& end) {
    auto& served = registry();
    // A thread that crashed while it started or ended a child holds the lock for good: after a
    // while the trees are ended from the table that needs none.
    if (!lock_within(served.lock, std::chrono::seconds(5))) {
        std::vector<Served> trees;
        for (auto& slot : lock_free_trees) {
            if (std::intptr_t const tree = slot.load(); tree != 0) {
                trees.push_back({tree, 0});
            }
        }
        end(trees);
        return;
    }
    std::lock_guard const guard(served.lock, std::adopt_lock);
    served.ending = true;
    end(served.children);
}

IoError process_ending() {
    return custom_error(IoErrorKind::Interrupted, "the process is ending; no child is started");
}

} // namespace verdict::platform::child_registry
