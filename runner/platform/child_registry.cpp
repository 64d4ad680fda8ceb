// The one registry of served children behind end_all_children, for both systems.

#include "runner/platform/child_registry.hpp"

#include <algorithm>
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
    return true;
}

void remove(std::intptr_t tree) {
    auto& served = registry();
    std::lock_guard const guard(served.lock);
    std::erase_if(served.children, [&](const Served& child) { return child.tree == tree; });
}

void end_all(const std::function<void(const std::vector<Served>&)>& end) {
    auto& served = registry();
    std::lock_guard const guard(served.lock);
    served.ending = true;
    end(served.children);
}

IoError process_ending() {
    return custom_error(IoErrorKind::Interrupted, "the process is ending; no child is started");
}

} // namespace verdict::platform::child_registry
