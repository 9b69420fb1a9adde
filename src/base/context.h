#pragma once
// Cancellation and deadlines for everything that blocks. A Context is a cheap
// handle; children end when their parent ends, never the other way round.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace vantelo {

class Context {
public:
    using Clock = std::chrono::steady_clock;

    // A context that never ends.
    static Context background();

    // True once cancelled or past its deadline (its own or an ancestor's).
    bool done() const;
    // Why it ended: "context canceled" (Canceled) or "context deadline exceeded"
    // (DeadlineExceeded); nullopt while it runs.
    std::optional<Error> err() const;
    std::optional<Clock::time_point> deadline() const;

    // Blocks until the context ends or `d` has passed; true when it ended.
    bool waitFor(Clock::duration d) const;
    // Blocks until the context ends.
    void wait() const;

    struct Node;

private:
    explicit Context(std::shared_ptr<Node> node) : node_(std::move(node)) {}
    std::shared_ptr<Node> node_;
    friend struct CancelableContext;
    friend class ContextFactory;
};

// A child context and the function that cancels it (and its descendants).
// Calling cancel more than once is harmless.
struct CancelableContext {
    Context ctx;
    std::function<void()> cancel;
};

CancelableContext withCancel(const Context& parent);
CancelableContext withTimeout(const Context& parent, Context::Clock::duration timeout);

}  // namespace vantelo
