/*
 * Turns path templates into plain texts or regular expressions and tries them on a path one after
 * another until one fits. Adding stores whatever compilation yields, even an invalid entry, so the
 * returned index equals the template's position and a caller can keep a parallel list. Compilation
 * also fixes which capture group belongs to which variable, and matching relies on those numbers
 * to read the values back.
 */
#include "common/plugin/protocol/http/detail/router.hpp"

namespace protocol::http::detail {

namespace {

// Puts a backslash before each character with a meaning in a regular expression, so "/v1.0"
// becomes "\/v1\.0" and its dot matches only a dot.
void appendEscaped(std::string& out, std::string_view literal) {
    for (char c : literal) {
        switch (c) {
            case '\\':
            case '^':
            case '$':
            case '.':
            case '|':
            case '?':
            case '*':
            case '+':
            case '(':
            case ')':
            case '[':
            case ']':
            case '{':
            case '}':
            case '/':
                out += '\\';
                break;
            default:
                break;
        }
        out += c;
    }
}

// Capture groups of an expression, or -1 when it does not compile.
int groupsOf(const std::string& expr) {
    try {
        return static_cast<int>(std::regex(expr, std::regex::ECMAScript).mark_count());
    } catch (const std::regex_error&) {
        return -1;
    }
}

}  // namespace

Router::Entry Router::compile(std::string_view tmpl) {
    Entry e;
    // The entry returned here still has valid false, which makes match pass over it.
    if (tmpl.empty() || tmpl.front() != '/') return e;
    // Routes are registered for every connection: a plain path skips the parsing below.
    if (tmpl.find_first_of("{}") == std::string_view::npos) {
        e.valid = true;
        e.text = std::string(tmpl);
        return e;
    }
    std::string literal;
    std::string expr = "^";
    size_t group = 1;
    bool hasVars = false;
    for (size_t i = 0; i < tmpl.size();) {
        char c = tmpl[i];
        if (c == '}') return e;
        if (c != '{') {
            literal += c;
            ++i;
            continue;
        }
        // A variable runs to its matching brace; expressions may nest braces ("{2,3}").
        size_t depth = 0, end = i;
        // For "{id:[0-9]{2}}" depth goes 1, 2, 1, 0, so the variable ends at the last brace, not
        // at the one after the 2.
        for (; end < tmpl.size(); ++end) {
            if (tmpl[end] == '{') ++depth;
            if (tmpl[end] == '}' && --depth == 0) break;
        }
        if (end == tmpl.size()) return e;
        std::string_view inner = tmpl.substr(i + 1, end - i - 1);
        size_t colon = inner.find(':');
        std::string name(inner.substr(0, colon));
        std::string pattern =
            colon == std::string_view::npos ? "[^/]+" : std::string(inner.substr(colon + 1));
        if (name.empty() || pattern.empty()) return e;
        int groups = groupsOf(pattern);
        if (groups < 0) return e;
        appendEscaped(expr, literal);
        literal.clear();
        // The added parentheses capture the value and keep an alternation such as "a|b" from
        // reaching into the text around it.
        expr += "(" + pattern + ")";
        e.vars.emplace_back(std::move(name), group);
        // Groups inside the variable's own expression take numbers too. In "/{a:(x|y)z}/{b}" a is
        // group 1, its inner group is 2, and b is therefore group 3.
        group += 1 + static_cast<size_t>(groups);
        hasVars = true;
        i = end + 1;
    }
    if (!hasVars) {
        e.valid = true;
        e.text = std::string(tmpl);
        return e;
    }
    appendEscaped(expr, literal);
    expr += "$";
    try {
        e.pattern = std::make_shared<const std::regex>(expr, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        return e;
    }
    e.literal = false;
    e.valid = true;
    return e;
}

size_t Router::add(std::string_view pathTemplate) {
    entries_.push_back(compile(pathTemplate));
    return entries_.size() - 1;
}

std::optional<Router::Match> Router::match(std::string_view path) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (!e.valid) continue;
        if (e.literal) {
            if (path == e.text) return Match{i, {}};
            continue;
        }
        // Only this entry is passed over; a later literal template can still match the long path.
        if (path.size() > kMaxRegexInput) continue;
        std::match_results<std::string_view::const_iterator> m;
        bool ok = false;
        try {
            ok = std::regex_match(path.begin(), path.end(), m, *e.pattern);
        } catch (const std::regex_error&) {
            // Too complex for this input: counts as no match.
            ok = false;
        }
        if (!ok) continue;
        Match found{i, {}};
        // If a template repeats a name, the value of its last occurrence stays.
        for (const auto& [name, g] : e.vars) found.vars[name] = m[g].str();
        return found;
    }
    return std::nullopt;
}

}  // namespace protocol::http::detail
