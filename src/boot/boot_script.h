// A small reader of the boot script's text: blocks, parens, strings, chars, binaries and
// other tokens as a tree, enough to find what sits at which position. Shared by the build-time
// table generator and the tests that check its names; malformed text throws BootScriptError.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace boot_script {

struct BootScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& why) { throw BootScriptError(why); }

struct Node {
    char kind;   // 'b' block, 'p' paren, 's' string, 'c' char, 'x' binary, 'w' any other token
    std::string text;
    std::vector<Node> items;
};


inline bool is_delim(char c) { return std::string(" \t\r\n[](){}\";").find(c) != std::string::npos; }

inline size_t closing(const std::string& s, size_t j, char close) {
    while (j < s.size() && s[j] != close) j += s[j] == '^' ? 2 : 1;
    if (j >= s.size()) fail("unterminated value in the boot script");
    return j;
}

// The values up to the closing bracket (or the end of the text).
inline void parse_values(const std::string& s, size_t& i, std::vector<Node>& out, char close) {
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') { i++; continue; }
        if (c == ';') { while (i < s.size() && s[i] != '\n') i++; continue; }
        if (c == close) { i++; return; }
        if (c == ']' || c == ')') fail("unbalanced bracket at byte " + std::to_string(i));
        Node n;
        if (c == '[' || c == '(') {
            n.kind = c == '[' ? 'b' : 'p';
            i++;
            parse_values(s, i, n.items, c == '[' ? ']' : ')');
        } else if (c == '"') {
            n.kind = 's';
            size_t j = closing(s, i + 1, '"');
            n.text = s.substr(i + 1, j - i - 1);
            i = j + 1;
        } else if (c == '{') {
            n.kind = 's';
            int depth = 0;
            size_t j = i;
            for (;; j++) {
                if (j >= s.size()) fail("unterminated braced string");
                if (s[j] == '^') { j++; continue; }
                if (s[j] == '{') depth++;
                if (s[j] == '}' && --depth == 0) break;
            }
            n.text = s.substr(i + 1, j - i - 1);
            i = j + 1;
        } else if (s.compare(i, 2, "#\"") == 0) {
            n.kind = 'c';
            size_t j = closing(s, i + 2, '"');
            n.text = s.substr(i, j + 1 - i);
            i = j + 1;
        } else if (s.compare(i, 2, "#{") == 0) {
            n.kind = 'x';
            size_t j = closing(s, i + 2, '}');
            n.text = s.substr(i, j + 1 - i);
            i = j + 1;
        } else {
            n.kind = 'w';
            size_t j = i;
            while (j < s.size() && !is_delim(s[j])) j++;
            n.text = s.substr(i, j - i);
            i = j;
        }
        out.push_back(std::move(n));
    }
    if (close) fail("missing closing bracket");
}

// The outer block's values of a whole script text.
inline std::vector<Node> read_script(const std::string& text) {
    std::vector<Node> top;
    size_t at = 0;
    parse_values(text, at, top, '\0');
    return top;
}

}  // namespace boot_script
