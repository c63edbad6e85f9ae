/*
 * Decodes small JSON documents into a record and checks the values stored and the exact error
 * text. The tests go through one helper, which ties key names to decoding callbacks and hands them
 * to json::unmarshal; one test calls json::documentValue directly instead. Callbacks write
 * straight into the caller's record, so a test can look at what was stored even when decoding
 * failed. An error that tests true means failure, which is why successful decodes sit inside
 * ASSERT_FALSE.
 */
#include "common/runtime/json/reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A small record: two texts whose keys differ only in letter case, a flag, a number, a
// nested block, and a field with its own decoder that fails on "bad".
struct Record {
    std::string exact;   // key "Name"
    std::string folded;  // key "name"
    bool flag = false;
    int64_t number = 0;
    // Non-empty defaults let a test tell a member that was never written from one decoded as empty
    // text.
    std::string innerA = "a0";
    std::string innerB = "b0";
    std::string custom;
};

// Builds the field tables anew on each call, since the callbacks capture this particular record by
// reference. Nothing is reset first, so values set by the test beforehand stay unless a callback
// overwrites them.
base::Error decode(std::string_view doc, Record& r) {
    const std::vector<json::Field> inner = {
        {"a", [&r](json::Decoder& d, std::string_view raw,
                   const std::string& p) { return json::decodeText(d, raw, r.innerA, p); }},
        {"b", [&r](json::Decoder& d, std::string_view raw,
                   const std::string& p) { return json::decodeText(d, raw, r.innerB, p); }},
    };
    // Order matters here: a key that matches no field exactly but folds onto several goes to the
    // first one. Swapping "Name" and "name" would send "NAME" to the other text.
    const std::vector<json::Field> fields = {
        {"Name", [&r](json::Decoder& d, std::string_view raw,
                      const std::string& p) { return json::decodeText(d, raw, r.exact, p); }},
        {"name", [&r](json::Decoder& d, std::string_view raw,
                      const std::string& p) { return json::decodeText(d, raw, r.folded, p); }},
        {"flag", [&r](json::Decoder& d, std::string_view raw,
                      const std::string& p) { return json::decodeBool(d, raw, r.flag, p); }},
        {"number", [&r](json::Decoder& d, std::string_view raw,
                        const std::string& p) { return json::decodeInt(d, raw, r.number, p); }},
        {"inner",
         [&inner](json::Decoder& d, std::string_view raw, const std::string& p) {
             // The nested table is captured by reference and must outlive the unmarshal call
             // below. Passing the path p on is what gives nested errors their full name, as in
             // Record.inner.a, while "Inner" is the type name shown when the value is not an
             // object.
             return json::decodeObject(d, raw, inner, p, "Inner");
         }},
        {"custom",
         [&r](json::Decoder&, std::string_view raw, const std::string&) {
             r.custom = std::string(raw);  // the raw text, as written
             return raw == "\"bad\"" ? base::newError("custom failed") : base::Error();
         }},
    };
    return json::unmarshal(doc, fields, "Record");
}

// An exact match beats a folded one, whatever the order of the keys. "FLAG" and "Number" reach
// their fields by folding, and the nested value under "unknown" is skipped without an error.
TEST(JsonDecode, MatchingRules) {
    Record r;
    ASSERT_FALSE(
        decode(R"({"Name":"x","NAME":"y","name":"z","FLAG":true,"unknown":{"a":[1,{"b":2}]},
        "Number":-42, "custom" :  "1\u0073" })",
               r));
    // "NAME" matches no key exactly and folds onto the first field, after "Name" set it.
    EXPECT_EQ(r.exact, "y");
    EXPECT_EQ(r.folded, "z");  // "name" matches its own field exactly
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.number, -42);
    EXPECT_EQ(r.custom, R"("1\u0073")");  // raw text, escapes untouched
}

TEST(JsonDecode, CaseFoldedKeyPrefersFirstField) {
    Record r;
    ASSERT_FALSE(decode(R"({"NAME":"y"})", r));
    EXPECT_EQ(r.exact, "y");
    EXPECT_EQ(r.folded, "");
}

// Repeated keys are decoded in document order into the same record. For "inner" each object
// touches just the members it names, so the second one sets b to "y" and leaves the "x" that the
// first put into a.
TEST(JsonDecode, LaterDuplicatesWinAndNestedObjectsMerge) {
    Record r;
    ASSERT_FALSE(decode(R"({"Name":"1","Name":"2","inner":{"a":"x"},"inner":{"b":"y"},
                           "flag":true,"flag":false})",
                        r));
    EXPECT_EQ(r.exact, "2");
    EXPECT_EQ(r.innerA, "x");
    EXPECT_EQ(r.innerB, "y");
    EXPECT_FALSE(r.flag);
}

// The record is filled before decoding, because with default values an ignored null would look the
// same as one that cleared the field.
TEST(JsonDecode, NullLeavesValues) {
    Record r;
    r.exact = "keep";
    r.flag = true;
    r.number = 7;
    ASSERT_FALSE(
        decode(R"({"Name":null,"flag":null,"number":null,"inner":null,"custom":null})", r));
    EXPECT_EQ(r.exact, "keep");
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.number, 7);
    EXPECT_EQ(r.innerA, "a0");
    EXPECT_EQ(r.custom, "null");  // a field's own decoder sees the null
}

// Numbers for an integer field must be written as plain integers: 1e2 is refused although it
// equals 100. The twenty-digit value is well formed but beyond the int64_t maximum of about
// 9.22e18, and it is reported as a type mismatch too.
TEST(JsonDecode, TypeMismatches) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"Name":1})", "json: cannot unmarshal number 1 into field Record.Name of type string"},
        {R"({"flag":"true"})", "json: cannot unmarshal string into field Record.flag of type bool"},
        {R"({"number":1.5})",
         "json: cannot unmarshal number 1.5 into field Record.number of type int"},
        {R"({"number":1e2})",
         "json: cannot unmarshal number 1e2 into field Record.number of type int"},
        {R"({"number":99999999999999999999})",
         "json: cannot unmarshal number 99999999999999999999 into field Record.number of type int"},
        {R"({"inner":"x"})", "json: cannot unmarshal string into field Record.inner of type Inner"},
        {R"({"inner":{"a":[]}})",
         "json: cannot unmarshal array into field Record.inner.a of type string"},
        // The first mismatch is kept ...
        {R"({"Name":1,"flag":2})",
         "json: cannot unmarshal number 1 into field Record.Name of type string"},
        // ... but a field decoder's own failure wins.
        {R"({"Name":1,"custom":"bad"})", "custom failed"},
        {"[]", "json: cannot unmarshal array into value of type Record"},
        {"null", "json: cannot unmarshal null into value of type Record"},
        {"\"x\"", "json: cannot unmarshal string into value of type Record"},
    };
    for (const auto& [doc, want] : cases) {
        Record r;
        base::Error err = decode(doc, r);
        ASSERT_TRUE(err) << doc;
        EXPECT_EQ(err.message(), want) << doc;
    }
}

// A returned error does not mean an untouched record: members after the mismatch are still decoded
// and stored.
TEST(JsonDecode, MismatchDoesNotStopLaterMembers) {
    Record r;
    ASSERT_TRUE(decode(R"({"Name":1,"name":"later"})", r));
    EXPECT_EQ(r.folded, "later");
}

// Comments, trailing commas, single quotes, a byte order mark, raw control characters, malformed
// numbers and anything after the first value are all refused, as is a document with no value.
TEST(JsonDecode, StrictDocument) {
    const char* bad[] = {
        "",
        "   ",
        "{} {}",
        "{}x",
        "{\"Name\":\"x\"} // note",
        "/* c */ {}",
        "{\"Name\":\"x\",}",
        "{'Name':'x'}",
        "\xEF\xBB\xBF{}",
        "{\"Name\":\"\x01\"}",
        "{\"Name\":01}",
        "{\"Name\":1.}",
        "{\"Name\":-}",
        "{\"Name\":1e}",
        "{\"Name\":\"\\u12\"}",
    };
    for (const char* doc : bad) {
        Record r;
        base::Error err = decode(doc, r);
        ASSERT_TRUE(err) << doc;
        // Messages must not expose the bracketed exception prefix of an underlying parser.
        EXPECT_EQ(err.message().find("[json.exception"), std::string::npos) << err.message();
    }
    Record r;
    // The message names the first byte of the mark, 0xEF, as the character U+00EF, whose UTF-8
    // form is the two bytes C3 AF.
    EXPECT_EQ(decode("\xEF\xBB\xBF{}", r).message(),
              "invalid character '\xC3\xAF' looking for beginning of value");
    EXPECT_FALSE(decode(" \r\n\t{ } \n", r));
}

TEST(JsonDecode, DocumentValueLeavesTheBlanksAround) {
    EXPECT_EQ(json::documentValue(" \r\n{\"a\": [1, 2]}\t "), "{\"a\": [1, 2]}");
    EXPECT_EQ(json::documentValue("\"x y\"\n"), "\"x y\"");
    EXPECT_EQ(json::documentValue("null"), "null");
}

TEST(JsonDecode, StringsAreTakenWhateverTheirBytes) {
    const std::pair<const char*, const char*> cases[] = {
        {"{\"Name\":\"\xFF\"}", "\uFFFD"},
        {"{\"Name\":\"a\xF0\x9F\x98\"}", "a\uFFFD\uFFFD\uFFFD"},
        {"{\"Name\":\"\xC0\xAF\"}", "\uFFFD\uFFFD"},
        {R"({"Name":"\udc00\ud800"})", "\uFFFD\uFFFD"},
        {R"({"Name":"\u00e9\n\"\\\/\ud83d\ude00"})", "\u00e9\n\"\\/\U0001F600"},
    };
    for (const auto& [doc, text] : cases) {
        Record r;
        base::Error err = decode(doc, r);
        ASSERT_FALSE(err) << doc << ": " << err.message();
        EXPECT_EQ(r.exact, text) << doc;
    }
}

// The 20000 nested arrays sit under a key that no field claims, so the depth limit must hold for
// skipped values as well.
TEST(JsonDecode, DepthIsBounded) {
    const std::string deep = "{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
    Record r;
    base::Error err = decode(deep, r);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "exceeded max depth");
}

TEST(JsonDecode, UnicodeKeysAndTexts) {
    Record r;
    ASSERT_FALSE(decode(R"({"N\u0061me":"caf\u00e9 \ud83d\ude00","inner":{"a":"tab\there"}})", r));
    EXPECT_EQ(r.exact, "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(r.innerA, "tab\there");
}

}  // namespace
