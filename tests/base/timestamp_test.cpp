/*
 * Checks how Timestamp parses and formats RFC 3339 text. A parsed value keeps its written UTC
 * offset and civil fields, and formats back with trailing fractional zeros trimmed. Ordering and
 * sameInstant compare the underlying UTC instant. A default value is the zero time, earlier than
 * any parsed time, and nowLocal takes its offset from the process time zone.
 */
#include <gtest/gtest.h>

#include "base/timestamp.h"

namespace vantelo {
namespace {

TEST(Timestamp, ParseKeepsOffsetAndFormatsTrimmed) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2025-03-05T09:30:00Z", "2025-03-05T09:30:00Z"},
        {"2025-03-05T20:30:00.5+11:00", "2025-03-05T20:30:00.5+11:00"},
        {"2025-03-05T23:30:00-05:00", "2025-03-05T23:30:00-05:00"},
        {"2025-03-05T09:30:00.123456789Z", "2025-03-05T09:30:00.123456789Z"},
        {"2025-03-05T09:30:00.100+00:00", "2025-03-05T09:30:00.1Z"},
        {"2024-02-29t00:00:00z", "2024-02-29T00:00:00Z"},
    };
    // Lowercase t and z are accepted but come back in upper case, and a +00:00 offset formats as Z
    // with .100 cut to .1.
    for (const auto& c : cases) {
        auto t = Timestamp::parse(c.in);
        ASSERT_TRUE(t.ok()) << c.in;
        EXPECT_EQ(t->format(), c.out);
    }
    auto t = Timestamp::parse("2025-03-05T23:30:00-05:00");
    EXPECT_EQ(t->civil().day, 5);  // the written offset's day, though UTC is already the 6th
}

TEST(Timestamp, RejectsNonRfc3339) {
    // Each input lacks something RFC 3339 requires or is out of range: an impossible date or hour,
    // a dot with no digits, an offset without a colon, or text after the end.
    for (const char* bad : {"", "2025-03-05", "2025-03-05 09:30:00Z", "2025-03-05T09:30:00", "2025-02-30T00:00:00Z",
                            "2025-03-05T24:00:00Z", "2025-03-05T09:30:00.Z", "2025-03-05T09:30:00+1100",
                            "2025-03-05T09:30:00Zjunk"}) {
        EXPECT_FALSE(Timestamp::parse(bad).ok()) << bad;
    }
}

TEST(Timestamp, InstantsCompareAcrossOffsetsAndZeroIsEarliest) {
    auto a = *Timestamp::parse("2025-03-05T10:00:00Z");
    auto b = *Timestamp::parse("2025-03-05T20:00:00+11:00");  // 09:00 UTC
    EXPECT_TRUE(b < a);
    EXPECT_TRUE(a > b);
    EXPECT_TRUE(Timestamp::parse("2025-03-05T21:00:00+11:00")->sameInstant(a));
    Timestamp zero;
    EXPECT_TRUE(zero.isZero());
    EXPECT_EQ(zero.format(), "0001-01-01T00:00:00Z");
    EXPECT_TRUE(zero < *Timestamp::parse("0001-01-01T00:00:00.000000001Z"));
    EXPECT_TRUE(Timestamp::parse(zero.format())->isZero());
}

TEST(Timestamp, NowLocalCarriesTheZoneOffset) {
    setenv("TZ", "IST-5:30", 1);  // POSIX form: needs no zone database
    tzset();
    const auto now = Timestamp::nowLocal();
    EXPECT_EQ(now.offsetSeconds(), 5 * 3600 + 1800);
    EXPECT_NE(now.format().find("+05:30"), std::string::npos);
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace vantelo
