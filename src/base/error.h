#pragma once
// Errors are values. An Error carries its own short text and, when it adds
// context to a lower-level failure, that failure as its cause; text() renders
// the chain as "context: cause: cause ...".
#include <memory>
#include <string>
#include <string_view>

namespace vantelo {

// Classes of failure that callers act on; everything else is Other.
enum class ErrorKind {
    Other,
    NotFound,          // a file or key that does not exist
    Canceled,          // the operation's context was cancelled
    DeadlineExceeded,  // the operation's context or time limit ran out
};

class Error {
public:
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Other);
    // Wraps `cause` under `context`; the kind of the cause is kept visible through is().
    Error(std::string context, Error cause);

    // This error's own text, without its causes.
    const std::string& message() const { return message_; }
    // The attached underlying error, or nullptr.
    const Error* cause() const { return cause_.get(); }
    // The whole chain: "context: cause".
    std::string text() const;
    // True when this error or any of its causes is of `kind`.
    bool is(ErrorKind kind) const;
    ErrorKind kind() const { return kind_; }

private:
    std::string message_;
    ErrorKind kind_ = ErrorKind::Other;
    std::shared_ptr<const Error> cause_;
};

// "context: cause" with the cause attached.
inline Error wrap(std::string context, Error cause) { return Error(std::move(context), std::move(cause)); }

}  // namespace vantelo
