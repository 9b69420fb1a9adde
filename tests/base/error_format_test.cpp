/*
 * Checks the error chain, quote, hex08 and the base64 codec.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/error.h"
#include "base/format.h"

namespace vantelo {
namespace {

TEST(Error, RendersContextChainAndKeepsCause) {
    Error leaf("connection refused", ErrorKind::Canceled);
    Error mid("fetching manifest", leaf);
    // text joins each wrapper's context with ": " down to the leaf, cause points one step down the
    // chain, and is() searches the whole chain, so the leaf's kind is visible from the top.
    Error top = wrap("fetching catalog", mid);
    EXPECT_EQ(top.text(), "fetching catalog: fetching manifest: connection refused");
    ASSERT_NE(top.cause(), nullptr);
    EXPECT_EQ(top.cause()->text(), "fetching manifest: connection refused");
    EXPECT_TRUE(top.is(ErrorKind::Canceled));
    EXPECT_FALSE(top.is(ErrorKind::NotFound));
}

TEST(Format, QuoteEscapesLikeQ) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "\"plain\""},
        {"C:\\Program Files\\app.exe", "\"C:\\\\Program Files\\\\app.exe\""},
        {"say \"hi\"\n", "\"say \\\"hi\\\"\\n\""},
        {"tab\there", "\"tab\\there\""},
        {std::string("nul\0x", 5), "\"nul\\x00x\""},
        {"\x1b[0m", "\"\\x1b[0m\""},
        {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},  // printable UTF-8 stays
        {"bad\xff", "\"bad\\xff\""},
    };
    // quote wraps in double quotes, escapes backslashes, quotes and control characters, and writes
    // bytes that are not valid UTF-8 as \xNN.
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Format, Hex08) {
    // Uppercase hex, zero-padded to eight digits: 0x1F becomes "0000001F".
    EXPECT_EQ(hex08(0x800B0100u), "800B0100");
    EXPECT_EQ(hex08(0x1Fu), "0000001F");
    EXPECT_EQ(hex08(0xFFFFFFFFu), "FFFFFFFF");
}

TEST(Base64, RoundTripAndStrictDecoding) {
    // The round trip covers the empty string, every padding length and bytes including NUL and
    // 0xFF.
    for (std::string s : std::initializer_list<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
        auto back = base64Decode(base64Encode(s));
        ASSERT_TRUE(back.ok()) << s;
        EXPECT_EQ(*back, s);
    }
    EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
    // The decoder rejects missing padding, data after padding, whitespace, padding in mid-block
    // and characters outside the alphabet.
    for (const char* bad : {"Zm8", "Zm8=x===", "Zm 8=", "Z=8=", "Zm9v!mFy"}) {
        EXPECT_FALSE(base64Decode(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace vantelo
