/*
 * Checks how path templates are matched and how their variables are extracted. Templates are added
 * to a router, a path is matched against them, and the result is either empty or the index of the
 * winning template with its variables. The tests pin down the syntax, the precedence among several
 * templates, and the length limit that applies to templates with variables.
 */
#include "common/plugin/protocol/http/detail/router.hpp"

#include <gtest/gtest.h>

namespace protocol::http::detail {
namespace {

using Vars = std::map<std::string, std::string>;

TEST(Router, Templates) {
    struct Case {
        const char* tmpl;
        std::string path;
        bool match;
        // Compared only when a match comes back, so it stays empty in the rows that expect none.
        Vars vars;
    };
    const Case cases[] = {
        {"/malware/shutdown", "/malware/shutdown", true, {}},
        {"/malware/shutdown", "/malware/shutdown/", false, {}},
        {"/malware/shutdown", "/Malware/shutdown", false, {}},
        {"/malware/shutdown", "/malware", false, {}},
        {"/a.b", "/aXb", false, {}},  // literal dots are not wildcards
        {"/items/{id}", "/items/42", true, {{"id", "42"}}},
        {"/items/{id}", "/items/", false, {}},
        {"/items/{id}", "/items/4/2", false, {}},
        {"/items/{id}/x{n}y", "/items/a/x1y", true, {{"id", "a"}, {"n", "1"}}},
        {"/n/{id:[0-9]+}", "/n/123", true, {{"id", "123"}}},
        {"/n/{id:[0-9]+}", "/n/12a", false, {}},
        {"/n/{id:[0-9]{2}}", "/n/12", true, {{"id", "12"}}},
        {"/n/{id:[0-9]{2}}", "/n/123", false, {}},
        {"/g/{a:(x|y)+}/{b}", "/g/xyx/z", true, {{"a", "xyx"}, {"b", "z"}}},
        {"/rest/{all:.*}", "/rest/a/b/c", true, {{"all", "a/b/c"}}},
        // Malformed templates never match.
        {"malware/shutdown", "malware/shutdown", false, {}},
        {"", "", false, {}},
        {"/a/{id", "/a/{id", false, {}},
        {"/a/id}", "/a/id}", false, {}},
        {"/a/{}", "/a/{}", false, {}},
        {"/a/{id:}", "/a/x", false, {}},
        {"/a/{id:[}", "/a/x", false, {}},
        {"/a/{id:(}", "/a/(", false, {}},
    };
    for (const Case& c : cases) {
        // A fresh router per row keeps an earlier template from answering for a later one.
        Router r;
        r.add(c.tmpl);
        auto m = r.match(c.path);
        EXPECT_EQ(m.has_value(), c.match) << c.tmpl << " vs " << c.path;
        if (m) {
            EXPECT_EQ(m->vars, c.vars) << c.tmpl;
        }
    }
}

TEST(Router, FirstRegisteredWins) {
    Router r;
    r.add("/bad{");
    r.add("/x/{a}");
    r.add("/x/y");
    auto m = r.match("/x/y");
    ASSERT_TRUE(m);
    // "/bad{" can't match but still takes index 0, so "/x/{a}" is 1. It beats the literal "/x/y"
    // at 2 because order of registration decides, not how specific a template is.
    EXPECT_EQ(m->index, 1u);
    EXPECT_EQ(m->vars, (Vars{{"a", "y"}}));
}

TEST(Router, LongHostilePathsNeitherCrashNorMatchVariables) {
    Router r;
    r.add("/{all:.*}");
    r.add("/{a}");
    std::string longPath = "/" + std::string(1 << 20, 'a');
    // The path is 1,048,577 characters long, and even the catch-all template must refuse it.
    EXPECT_FALSE(r.match(longPath).has_value());
    // Within the bound, variables still match.
    std::string bounded = "/" + std::string(Router::kMaxRegexInput - 1, 'a');
    // The slash plus kMaxRegexInput - 1 letters is exactly the limit, so the limit itself is still
    // accepted.
    auto m = r.match(bounded);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->index, 0u);

    // Literal templates take paths of any length.
    Router lit;
    lit.add(longPath);
    EXPECT_TRUE(lit.match(longPath).has_value());
}

}  // namespace
}  // namespace protocol::http::detail
