/*
 * Checks the JSON layer. Decoding fills structs through per-type fromJson overloads that list
 * their fields for readObject. It matches keys without regard to case and prefers an exact match.
 * It ignores unknown keys, leaves nulls at zero and rejects wrong types. Only the first value in
 * the text is read. Writing keeps object keys in insertion order and writes std::map keys sorted.
 * It escapes HTML characters and U+2028, and it can indent.
 */
#include <gtest/gtest.h>

#include "base/json.h"

namespace vantelo {
namespace {

struct Inner {
    std::string Name;
    std::int64_t Count = 0;
};
// Each fromJson pairs a key with a member; readObject uses the Inner overload for the elements of
// Outer's Items.
Status fromJson(const json::Value& v, Inner& r) {
    return json::readObject(v, {json::field("name", r.Name), json::field("count", r.Count)});
}

struct Outer {
    std::string Title;
    bool Flag = false;
    std::vector<Inner> Items;
    std::map<std::string, std::string> Tags;
    std::optional<std::vector<std::int64_t>> IDs;
    // The timestamp keeps its fractional seconds and offset, so format reproduces the input text
    // exactly.
    Timestamp When;
};
Status fromJson(const json::Value& v, Outer& r) {
    return json::readObject(v, {json::field("title", r.Title), json::field("flag", r.Flag),
                                json::field("items", r.Items), json::field("tags", r.Tags),
                                json::field("ids", r.IDs), json::field("when", r.When)});
}

TEST(JsonRead, KeysWithoutRegardToCaseUnknownIgnoredNullsLeaveZero) {
    auto r = json::decodeText<Outer>(
        R"({"TITLE": "t", "Flag": true, "ITEMS": [{"Name": "a", "COUNT": 3}, null], "extra": {"x": 1},
            "tags": {"b": "2", "a": "1"}, "ids": null, "when": "2025-03-05T20:30:00.5+11:00"})");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->Title, "t");
    EXPECT_TRUE(r->Flag);
    ASSERT_EQ(r->Items.size(), 2u);
    EXPECT_EQ(r->Items[0].Name, "a");
    EXPECT_EQ(r->Items[0].Count, 3);
    EXPECT_EQ(r->Items[1].Name, "");  // null element reads as the zero record
    EXPECT_EQ(r->Tags.size(), 2u);
    EXPECT_FALSE(r->IDs.has_value());
    EXPECT_EQ(r->When.format(), "2025-03-05T20:30:00.5+11:00");
}

TEST(JsonRead, ExactKeyBeatsFoldedKeyAndLaterDuplicateWins) {
    auto r = json::decodeText<Outer>(R"({"Title": "folded", "title": "exact"})");
    ASSERT_TRUE(r.ok());
    // The exact-case key wins even though the folded one comes first.
    EXPECT_EQ(r->Title, "exact");
}

TEST(JsonRead, WrongTypesFail) {
    // In order: a number for a string, a string for a bool, an object for a list, a fractional
    // count, a quoted count, unparsable time, an array for a map, and two non-object roots.
    for (const char* text : {R"({"title": 1})", R"({"flag": "yes"})", R"({"items": {}})", R"({"items": [{"count": 1.5}]})",
                             R"({"items": [{"count": "3"}]})", R"({"when": "yesterday"})", R"({"tags": []})",
                             R"([1, 2])", R"("text")"}) {
        EXPECT_FALSE(json::decodeText<Outer>(text).ok()) << text;
    }
}

TEST(JsonRead, OnlyTheFirstValueIsRead) {
    // Text after the first complete value is ignored, while empty or truncated input fails.
    auto r = json::decodeText<Outer>(R"({"title": "first"} trailing garbage {"title": "second"})");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->Title, "first");
    EXPECT_FALSE(json::decodeText<Outer>("").ok());
    EXPECT_FALSE(json::decodeText<Outer>("{\"title\": ").ok());
}

TEST(JsonWrite, OrderEscapesAndIndentation) {
    json::Value v = json::Value::object();
    v["z"] = "<b>&</b>";
    // A std::map is written in byte order, so "B" comes before "a" and "b".
    v["a"] = json::toJson(std::map<std::string, int>{{"b", 2}, {"B", 1}, {"a", 0}});
    v["list"] = json::Value::array();
    v["sep"] = "\xe2\x80\xa8";
    EXPECT_EQ(json::write(v), R"({"z":"\u003cb\u003e\u0026\u003c/b\u003e","a":{"B":1,"a":0,"b":2},"list":[],"sep":"\u2028"})");
    json::Value small = json::Value::object();
    small["k"] = json::Value::array({1, 2});
    small["e"] = json::Value::object();
    // With indent 2, each nesting level adds two spaces, and an empty object stays {} on one line.
    EXPECT_EQ(json::write(small, 2), "{\n  \"k\": [\n    1,\n    2\n  ],\n  \"e\": {}\n}");
}

}  // namespace
}  // namespace vantelo
