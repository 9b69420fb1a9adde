// Icon files and PE programs from arbitrary bytes: the reader must return
// nothing or a well-formed 48 × 48 icon, never crash, hang or run away.
#include <cstddef>
#include <cstdint>

#include "platform/linux/ico_image.h"
#include "platform/linux/ico_reader.h"
#include "platform/linux/ico_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantelo::platform::iconio;
    const MemorySource src({data, size});
    for (int index : {0, 1, -1}) {
        const auto icon = readIcon(src, index, 48);
        if (!icon) continue;
        if (icon->color && (icon->color->width != 48 || icon->color->height != 48 ||
                            icon->color->pixels.size() != 48u * 48u * 4u))
            __builtin_trap();
        if (!icon->mask || icon->mask->pixels.size() != static_cast<std::size_t>(icon->mask->width) * icon->mask->height * 4)
            __builtin_trap();
    }
    // The image decoders on their own, for inputs that are one bare image.
    (void)decodeIconImage({data, size});
    return 0;
}
