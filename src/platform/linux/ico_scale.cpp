// Redrawing an icon at the size that was asked for.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/linux/ico_image.h"

namespace vantelo::platform::iconio {
namespace {

// The source pixels one destination pixel covers along one axis, with the
// length of each overlap (in units of 1/dst of a source pixel).
struct Cover {
    // Index of the first source pixel covered.
    int first = 0;
    std::vector<double> weights;
};

// Destination pixel d spans [d·src, (d+1)·src) and source pixel s spans [s·dst, (s+1)·dst); each
// overlap length is one weight. For src 3 and dst 2, d 0 gets pixel 0 with weight 2 and pixel 1
// with weight 1, while d 1 gets pixel 1 with weight 1 and pixel 2 with weight 2.
std::vector<Cover> covers(int src, int dst) {
    std::vector<Cover> out(static_cast<std::size_t>(dst));
    for (int d = 0; d < dst; ++d) {
        // The 64-bit products keep d × src from overflowing int.
        const std::int64_t lo = static_cast<std::int64_t>(d) * src, hi = lo + src;
        const std::int64_t s0 = lo / dst, s1 = (hi - 1) / dst;
        Cover& c = out[static_cast<std::size_t>(d)];
        c.first = static_cast<int>(s0);
        for (std::int64_t s = s0; s <= s1; ++s)
            c.weights.push_back(static_cast<double>(std::min(hi, (s + 1) * dst) - std::max(lo, s * dst)));
    }
    return out;
}

enum class Kind { Color, Mask };

// Rows [top, top + rows) of `src` redrawn at size × size.
std::vector<std::uint8_t> scaleRegion(const IconBitmap& src, int top, int rows, int size, Kind kind) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
    // The rows are covered from `rows`, not from src.height, so one band of a taller bitmap can be
    // scaled on its own.
    const auto xs = covers(src.width, size), ys = covers(rows, size);
    bool hasAlpha = false;
    // hasAlpha looks at the whole bitmap. When every alpha byte is 0, each pixel counts as fully
    // opaque and the output alpha stays 0.
    if (kind == Kind::Color)
        for (std::size_t i = 3; i < src.pixels.size(); i += 4) hasAlpha = hasAlpha || src.pixels[i] != 0;

    for (int dy = 0; dy < size; ++dy) {
        const Cover& cy = ys[static_cast<std::size_t>(dy)];
        for (int dx = 0; dx < size; ++dx) {
            const Cover& cx = xs[static_cast<std::size_t>(dx)];
            double total = 0, alpha = 0, b = 0, g = 0, r = 0;
            for (std::size_t j = 0; j < cy.weights.size(); ++j) {
                const std::size_t row = static_cast<std::size_t>(top + cy.first) + j;
                for (std::size_t i = 0; i < cx.weights.size(); ++i) {
                    const double w = cy.weights[j] * cx.weights[i];
                    const std::uint8_t* p = &src.pixels[(row * src.width + cx.first + i) * 4];
                    total += w;
                    if (kind == Kind::Mask) {
                        // A black mask pixel counts as opaque, and its covered area is added to
                        // `alpha`.
                        if (p[0] == 0 && p[1] == 0 && p[2] == 0) alpha += w;  // opaque share
                        continue;
                    }
                    // With alpha, each colour is weighted by area × alpha, so fully transparent
                    // pixels add nothing to their neighbours' colour.
                    const double a = hasAlpha ? w * p[3] : w;
                    alpha += a;
                    b += a * p[0];
                    g += a * p[1];
                    r += a * p[2];
                }
            }
            std::uint8_t* q = &out[(static_cast<std::size_t>(dy) * size + dx) * 4];
            if (kind == Kind::Mask) {
                // The result is opaque (black) when black covers at least half the area, so 2 of 4
                // equal weights already gives 0.
                const std::uint8_t v = alpha * 2 >= total ? 0 : 255;
                q[0] = q[1] = q[2] = v;
                continue;
            }
            // When every covered pixel is fully transparent, the colour bytes stay 0.
            if (alpha > 0) {
                q[0] = static_cast<std::uint8_t>(b / alpha + 0.5);
                q[1] = static_cast<std::uint8_t>(g / alpha + 0.5);
                q[2] = static_cast<std::uint8_t>(r / alpha + 0.5);
            }
            // The output alpha is the area-weighted mean: weights 2 and 1 with alpha 255 and 0
            // give 510 / 3 = 170.
            q[3] = hasAlpha ? static_cast<std::uint8_t>(alpha / total + 0.5) : 0;
        }
    }
    return out;
}

IconBitmap scaleBitmap(const IconBitmap& src, int size, Kind kind) {
    // A bitmap that already has the requested size is returned as a copy.
    if (src.width == size && src.height == size) return src;
    return IconBitmap{size, size, scaleRegion(src, 0, src.height, size, kind)};
}

}  // namespace

Icon scaleIcon(const Icon& icon, int size) {
    Icon out;
    if (icon.color) out.color = scaleBitmap(*icon.color, size, Kind::Color);
    // With no mask, only the colour bitmap is scaled; a mask without colour takes the monochrome
    // path below.
    if (!icon.mask) return out;
    if (icon.color) {
        out.mask = scaleBitmap(*icon.mask, size, Kind::Mask);
        return out;
    }
    // Monochrome: the AND half and the XOR half each become size × size.
    const IconBitmap& both = *icon.mask;
    // The AND half sits above the XOR half. Each half is scaled separately, so rows never blend
    // across the boundary, and the halves are then appended into size × 2·size.
    const int half = both.height / 2;
    if (both.width == size && half == size) {
        out.mask = both;
        return out;
    }
    IconBitmap scaled{size, size * 2, scaleRegion(both, 0, half, size, Kind::Mask)};
    const auto lower = scaleRegion(both, half, half, size, Kind::Mask);
    scaled.pixels.insert(scaled.pixels.end(), lower.begin(), lower.end());
    out.mask = std::move(scaled);
    return out;
}

}  // namespace vantelo::platform::iconio
