#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace protocol::http::detail {

// Matches decoded request paths against path templates, in registration order. A template
// is literal text with variables: "{name}" matches one or more characters other than "/",
// "{name:regex}" the expression. Matching is exact: case counts, no trailing-slash or
// clean-up tolerance. A template that does not start with "/", has unbalanced braces or a
// bad expression is kept but never matches.
class Router {
  public:
    // Longest path tried against a template with variables. std::regex matches by
    // recursion, one level per character, so a long hostile path could exhaust the stack;
    // literal templates compare whole texts and take any length.
    static constexpr size_t kMaxRegexInput = 1024;

    struct Match {
        size_t index;  // registration order
        std::map<std::string, std::string> vars;
    };

    // Registers a template; returns its index.
    size_t add(std::string_view pathTemplate);
    std::optional<Match> match(std::string_view decodedPath) const;
    size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        bool valid = false;
        bool literal = true;
        std::string text;  // the literal text
        std::shared_ptr<const std::regex> pattern;
        std::vector<std::pair<std::string, size_t>> vars;  // name and capture group
    };
    static Entry compile(std::string_view pathTemplate);

    std::vector<Entry> entries_;
};

}  // namespace protocol::http::detail
