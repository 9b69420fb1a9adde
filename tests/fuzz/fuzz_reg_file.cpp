// Registry files from arbitrary bytes: the parser must return nothing or a
// tree it can walk and free, never crash, hang or recurse away.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/linux/reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantelo::platform::reg;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Most inputs lack the signature line; give every input a chance to be read.
    for (const auto& candidate : {std::string(text), "WINE REGISTRY Version 2\n" + std::string(text)}) {
        auto hive = parseRegistryText(candidate);
        if (!hive) continue;
        std::vector<const Key*> pending{&hive->root};
        while (!pending.empty()) {
            const Key* k = pending.back();
            pending.pop_back();
            if (k->children.size() != k->byUpperName.size()) __builtin_trap();
            for (const auto& c : k->children) {
                if (k->child(c->upperName) != c.get()) __builtin_trap();
                pending.push_back(c.get());
            }
            for (const auto& v : k->values) {
                if (k->value(v.upperName) == nullptr) __builtin_trap();
                if (v.type != kTypeString && v.type != kTypeExpandString && !v.text.empty()) __builtin_trap();
                if (v.text.find('\0') != std::string::npos) __builtin_trap();
            }
        }
    }
    return 0;
}
