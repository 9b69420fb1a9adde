/*
 * Implements Context as a shared tree of Nodes. Each child holds its parent strongly, while a
 * parent lists its children weakly. Cancellation therefore flows down through the weak lists, and
 * a child keeps its ancestors alive. A node's mutex guards its flag, deadline and child list, and
 * its condition variable wakes waiters on cancellation. Deadlines never set the flag: each query
 * compares the clock with the stored effective deadline.
 */
#include "base/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vantelo {

struct Context::Node {
    std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
    std::optional<Clock::time_point> deadline;  // effective: the earliest of its own and its ancestors'
    std::vector<std::weak_ptr<Node>> children;
    std::shared_ptr<Node> parent;  // keeps ancestors alive for the deadline and cancellation chain

    void cancel() {
        std::vector<std::weak_ptr<Node>> kids;
        {
            std::lock_guard<std::mutex> lock(mu);
            // A second cancel stops here, which is what makes repeated cancel calls harmless.
            if (cancelled) return;
            cancelled = true;
            // Children are taken out under the lock but cancelled after it is released, so a
            // node's mutex is never held while a child's mutex is taken.
            kids.swap(children);
        }
        cv.notify_all();
        for (auto& weak : kids) {
            // Children that no longer exist are skipped.
            if (auto child = weak.lock()) child->cancel();
        }
    }
};

class ContextFactory {
public:
    static Context make(std::shared_ptr<Context::Node> node) { return Context(std::move(node)); }
    static const std::shared_ptr<Context::Node>& node(const Context& c) { return c.node_; }
};

Context Context::background() {
    // Never destroyed: detached threads may still wait on it while the process exits.
    static const auto* root = new std::shared_ptr<Node>(std::make_shared<Node>());
    return Context(*root);
}

bool Context::done() const {
    std::lock_guard<std::mutex> lock(node_->mu);
    return node_->cancelled || (node_->deadline && Clock::now() >= *node_->deadline);
}

std::optional<Error> Context::err() const {
    std::lock_guard<std::mutex> lock(node_->mu);
    if (node_->cancelled) return Error("context canceled", ErrorKind::Canceled);
    if (node_->deadline && Clock::now() >= *node_->deadline) {
        return Error("context deadline exceeded", ErrorKind::DeadlineExceeded);
    }
    return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
    std::lock_guard<std::mutex> lock(node_->mu);
    return node_->deadline;
}

bool Context::waitFor(Clock::duration d) const {
    std::unique_lock<std::mutex> lock(node_->mu);
    auto until = Clock::now() + d;
    // The wait is cut short at the deadline, since reaching a deadline does not notify the
    // condition variable.
    if (node_->deadline && *node_->deadline < until) until = *node_->deadline;
    node_->cv.wait_until(lock, until, [&] { return node_->cancelled; });
    // Recomputed after waking, so a wait that ran into the deadline still reports true.
    return node_->cancelled || (node_->deadline && Clock::now() >= *node_->deadline);
}

void Context::wait() const {
    // Waits in 24-hour slices until waitFor reports the end.
    while (!waitFor(std::chrono::hours(24))) {
    }
}

namespace {

CancelableContext makeChild(const Context& parent, std::optional<Context::Clock::time_point> deadline) {
    const auto& p = ContextFactory::node(parent);
    auto child = std::make_shared<Context::Node>();
    child->parent = p;
    bool parentCancelled = false;
    {
        std::lock_guard<std::mutex> lock(p->mu);
        // The child starts from the parent's effective deadline and can only tighten it: a 5 s
        // timeout under a parent ending in 2 s keeps 2 s.
        child->deadline = p->deadline;
        if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
        if (p->cancelled) {
            // A cancelled parent no longer tracks children, so the child is not registered; it is
            // cancelled once the lock is released.
            parentCancelled = true;
        } else {
            // Drop entries of children that are gone, so a long-lived parent does not grow.
            auto& kids = p->children;
            kids.erase(std::remove_if(kids.begin(), kids.end(), [](const auto& w) { return w.expired(); }),
                       kids.end());
            kids.push_back(child);
        }
    }
    if (parentCancelled) child->cancel();
    std::weak_ptr<Context::Node> weak = child;
    // The cancel function holds only a weak reference, so keeping it does not keep the node alive,
    // and it does nothing once the node is gone.
    return CancelableContext{ContextFactory::make(child), [weak] {
                                 if (auto n = weak.lock()) n->cancel();
                             }};
}

}  // namespace

CancelableContext withCancel(const Context& parent) { return makeChild(parent, std::nullopt); }

CancelableContext withTimeout(const Context& parent, Context::Clock::duration timeout) {
    // The deadline is fixed at call time from the steady clock.
    return makeChild(parent, Context::Clock::now() + timeout);
}

}  // namespace vantelo
