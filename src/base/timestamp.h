#pragma once
// An instant with the UTC offset it was written or taken in, read from and
// written as RFC 3339 text. The default value is the zero time
// (0001-01-01T00:00:00Z), which is earlier than every real timestamp.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantelo {

struct CivilTime {
    int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int nanosecond = 0;
};

class Timestamp {
public:
    Timestamp() = default;  // the zero time
    // `unixSeconds` counts from 1970-01-01T00:00:00Z; `offsetSeconds` is east of UTC.
    Timestamp(std::int64_t unixSeconds, std::int32_t nanos, std::int32_t offsetSeconds);

    // Parses an RFC 3339 text ("2025-03-05T20:30:00.5+11:00"), keeping its offset.
    static Result<Timestamp> parse(std::string_view text);
    // The current time in the local time zone, with that zone's offset.
    static Timestamp nowLocal();
    // The current time in UTC.
    static Timestamp nowUTC();

    // RFC 3339 with fractional seconds trimmed of trailing zeros, "Z" for offset 0.
    std::string format() const;

    bool isZero() const;
    std::int64_t unixSeconds() const { return seconds_; }
    std::int32_t nanos() const { return nanos_; }
    std::int32_t offsetSeconds() const { return offset_; }
    // The wall-clock fields in the timestamp's own offset.
    CivilTime civil() const;

    // Instants compare regardless of offset.
    friend bool operator<(const Timestamp& a, const Timestamp& b) {
        return a.seconds_ != b.seconds_ ? a.seconds_ < b.seconds_ : a.nanos_ < b.nanos_;
    }
    friend bool operator>(const Timestamp& a, const Timestamp& b) { return b < a; }
    // Same instant (offsets may differ).
    bool sameInstant(const Timestamp& o) const { return seconds_ == o.seconds_ && nanos_ == o.nanos_; }

private:
    static constexpr std::int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
    std::int64_t seconds_ = kZeroSeconds;
    std::int32_t nanos_ = 0;
    std::int32_t offset_ = 0;
};

}  // namespace vantelo
