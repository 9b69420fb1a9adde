/*
 * Converts between RFC 3339 text, Unix seconds plus nanoseconds with a UTC offset, and wall-clock
 * fields. parse checks the fixed-width date and time, reads optional fraction digits and a
 * required Z or ±hh:mm zone, then subtracts the offset from the local wall time to get UTC
 * seconds. civil and format go the other way: they add the offset back before splitting days with
 * civilFromDays. The now functions read the system clock, and only the local one asks localtime_r
 * for an offset.
 */
#include "base/timestamp.h"

#include <chrono>
#include <ctime>

#include "base/format.h"

namespace vantelo {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // This shifts the year to begin in March, so a leap day is the last day of its year. Worked
    // through, 1970-01-01 becomes year 1969 with doy 306, doe 135080 and era 4, which returns 0.
    y -= m <= 2;
    // Floors the division for negative years, so `yoe` always lands in 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    // Moves day 0 to a March 1 that starts a 146097-day era, so each era splits evenly. The `era`
    // line floors for negative day counts.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // `mp` counts months from March as 0. Values 10 and 11 are January and February, which belong
    // to the next civil year; hence the `+ (m <= 2)` below.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2024 and 2000 have 29 February days, while 1900 does not.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    // Fails before reading when fewer than n bytes remain. On a non-digit, `out` may be left
    // partly written.
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

Timestamp fromSystemClock(bool local) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    // Division truncates toward zero, so a clock before 1970 gives negative nanos. Borrowing a
    // second keeps nanos in 0..999999999; for example, -1.5 s becomes -2 s plus 500000000 ns.
    std::int64_t secs = ns / 1000000000;
    auto nanos = static_cast<std::int32_t>(ns % 1000000000);
    if (nanos < 0) { nanos += 1000000000; --secs; }
    std::int32_t offset = 0;
    if (local) {
        const std::time_t t = static_cast<std::time_t>(secs);
        std::tm tm{};
        // tm_gmtoff is seconds east of UTC, the same sign as the stored offset. If localtime_r
        // fails, the offset stays 0.
        if (localtime_r(&t, &tm) != nullptr) offset = static_cast<std::int32_t>(tm.tm_gmtoff);
    }
    return Timestamp(secs, nanos, offset);
}

}  // namespace

Timestamp::Timestamp(std::int64_t unixSeconds, std::int32_t nanos, std::int32_t offsetSeconds)
    : seconds_(unixSeconds), nanos_(nanos), offset_(offsetSeconds) {}

Result<Timestamp> Timestamp::parse(std::string_view s) {
    auto fail = [&]() { return Error("parsing time " + quote(s) + " as RFC 3339"); };
    int year, month, day, hour, minute, second;
    // The fixed part "YYYY-MM-DDThh:mm:ss" must be fully present. The shortest accepted text,
    // "2025-03-05T20:30:00Z", is 20 bytes, hence `size() < 20`.
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
        return fail();
    }
    // The day is checked against that month in that year, so 2023-02-29 fails while 2024-02-29
    // passes. A second value of 60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return fail();
    }
    std::size_t pos = 19;
    std::int32_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Only the first nine digits count; any further digits are consumed and dropped
            // without rounding. Fewer digits are scaled up: ".5" reads as 5 and becomes 500000000.
            if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
            ++n;
            ++pos;
        }
        if (n == 0) return fail();
        for (std::size_t k = n; k < 9; ++k) nanos *= 10;
    }
    std::int32_t offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        // The offset must be exactly ±hh:mm with hh at most 23. `pos + 3 >= s.size()` rejects text
        // that ends before the colon.
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
            oh > 23 || om > 59) {
            return fail();
        }
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return fail();
    }
    // Anything after the zone makes the whole text invalid.
    if (pos != s.size()) return fail();
    // The fields are wall time at the given offset, so subtracting the offset gives UTC. For
    // example, 20:30:00+11:00 is stored as 09:30:00Z, and the offset is kept for formatting.
    const std::int64_t local = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second;
    return Timestamp(local - offset, nanos, offset);
}

Timestamp Timestamp::nowLocal() { return fromSystemClock(true); }
Timestamp Timestamp::nowUTC() { return fromSystemClock(false); }

// Only the instant is checked; the offset is ignored.
bool Timestamp::isZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }

CivilTime Timestamp::civil() const {
    // Adding the offset gives local wall seconds. Flooring keeps the time of day non-negative
    // before 1970: -1 becomes day -1 at 23:59:59.
    const std::int64_t local = seconds_ + offset_;
    std::int64_t days = local / 86400;
    std::int64_t rem = local % 86400;
    if (rem < 0) { rem += 86400; --days; }
    CivilTime c;
    civilFromDays(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(rem / 3600);
    c.minute = static_cast<int>(rem % 3600 / 60);
    c.second = static_cast<int>(rem % 60);
    c.nanosecond = nanos_;
    return c;
}

std::string Timestamp::format() const {
    const CivilTime c = civil();
    std::string out = strprintf("%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    if (nanos_ != 0) {
        // The nine-digit zero-padded fraction is trimmed, so 500000000 prints as ".5" and 1 as
        // ".000000001".
        std::string frac = strprintf("%09d", nanos_);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    // Only offset 0 prints "Z". Any seconds of the offset beyond whole minutes are not printed.
    if (offset_ == 0) {
        out += 'Z';
    } else {
        const int abs = offset_ < 0 ? -offset_ : offset_;
        out += strprintf("%c%02d:%02d", offset_ < 0 ? '-' : '+', abs / 3600, abs % 3600 / 60);
    }
    return out;
}

}  // namespace vantelo
