#pragma once
// Regular expressions compiled into a small node program and matched by
// backtracking. Syntax: alternatives "|", pieces with "*", "+", "?", atoms
// "^" (text start), "$" (text end), ".", sets "[...]" and "[^...]", groups
// "(...)" (at most 9), "\c" for a literal c. Byte-wise, case-sensitive.
// Replacement templates: "&" the whole match, "\d" group d ("\0" the whole
// match), "\\" a backslash, "\&" an ampersand.
//
// Limits: a search gives up (no match, LimitExceeded() true) after
// kMaxSteps matching steps or kMaxDepth nested backtracking frames, so that
// a pathological pattern or a very long text cannot hang or overflow the stack.
// Texts end at their first NUL byte.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CTRegExp {
public:
    static constexpr int kSubExpressions = 10;
    static constexpr uint32_t kMaxSteps = 1'000'000;
    static constexpr uint32_t kMaxDepth = 10'000;

    CTRegExp() = default;
    ~CTRegExp() = default;

    // The object, or null when the pattern is refused (then searches fail).
    CTRegExp* Compile(std::string_view pattern);
    // Offset of the first match, or -1.
    int Find(std::string_view text);
    // End minus start of the whole match; 0 without a match.
    int GetFindLen() const;
    // The template expanded for the last match; nullopt without a match.
    std::optional<std::string> GetReplaceString(std::string_view pattern) const;
    // Replaces the string by the expansion of its own text, or empty without a match.
    void ReplaceMatch(std::string& inout) const;
    // Compiles, searches, and expands `inout` as a template. 1 when found.
    int FindString(std::string_view text, std::string_view pattern, std::string& inout);
    // Number of successive matches; stops after a match of length 0.
    int CountMatches(std::string_view text, std::string_view pattern);
    // Same count, appending each matched text.
    int FindAll(std::string_view text, std::string_view pattern, std::vector<std::string>& matches);

    bool IsCompiled() const { return m_bCompiled; }
    // The last search stopped at a limit instead of deciding.
    bool LimitExceeded() const { return m_bLimitHit; }
    // Start and length of group n (0 = whole match) of the last match; -1 when it took no part.
    int GroupStart(int n) const;
    int GroupLength(int n) const;

private:
    // Compiler.
    bool Reg(bool paren, int& flags, size_t& out);
    bool Branch(int& flags, size_t& out);
    bool Piece(int& flags, size_t& out);
    bool Atom(int& flags, size_t& out);
    size_t Node(uint8_t op);
    void Emit(uint8_t b);
    void Insert(uint8_t op, size_t operand);
    void Tail(size_t p, size_t val);
    void OpTail(size_t p, size_t val);
    size_t Next(size_t p) const; // 0 for none

    // Matcher.
    bool Try(size_t start);
    bool Match(size_t scan);
    size_t Repeat(size_t node);
    bool Step();

    std::vector<uint8_t> m_program;
    bool m_bCompiled = false;
    bool m_bTooBig = false;
    int m_nParens = 0;
    std::string_view m_parse;
    size_t m_parsePos = 0;

    // Hints.
    char m_regStart = 0;
    bool m_bAnchored = false;
    std::string m_regMust;

    // Search state.
    std::string m_text; // the text searched last (up to its first NUL)
    size_t m_input = 0;
    long m_start[kSubExpressions] = {};
    long m_end[kSubExpressions] = {};
    bool m_bMatched = false;
    uint32_t m_steps = 0;
    uint32_t m_depth = 0;
    bool m_bLimitHit = false;
};
