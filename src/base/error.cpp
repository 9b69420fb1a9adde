/*
 * Joins and searches an Error's chain of causes, which the wrapping constructor builds from
 * shared, immutable links.
 */
#include "base/error.h"

namespace vantelo {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error::Error(std::string context, Error cause)
    : message_(std::move(context)), kind_(ErrorKind::Other),
      cause_(std::make_shared<const Error>(std::move(cause))) {}

std::string Error::text() const {
    std::string out = message_;
    // Walks the causes outward from this error, so wrap("load", Error("read")) gives "load: read".
    for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
        out += ": ";
        out += c->message_;
    }
    return out;
}

bool Error::is(ErrorKind kind) const {
    // The search starts at this error itself, so its own kind counts too.
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
        if (e->kind_ == kind) return true;
    }
    return false;
}

}  // namespace vantelo
