#include "app/method_table.h"

namespace vantelo::app {

Error argumentCountError(const std::string& name, std::size_t want, std::size_t got) {
    return Error(name + ": expected " + std::to_string(want) + " argument" + (want == 1 ? "" : "s") + ", got " +
                 std::to_string(got));
}

Error argumentError(const std::string& name, std::size_t index, Error cause) {
    return Error(name + ": argument " + std::to_string(index + 1), std::move(cause));
}

CallResult MethodTable::call(const std::string& name, const json::Value& args) const {
    const auto it = handlers_.find(name);
    if (it == handlers_.end()) return Error("unknown method \"" + name + "\"");
    return it->second(args);
}

std::vector<std::string> MethodTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, handler] : handlers_) out.push_back(name);
    return out;
}

}  // namespace vantelo::app
