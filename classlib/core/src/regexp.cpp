/*
 * Compiles a pattern into a byte program and runs it with backtracking over its own copy of the
 * text. A node is one opcode byte and a two-byte distance to the next node, low byte first; an
 * operand starts at byte 3. Parsing goes down through Reg, Branch, Piece and Atom, which link
 * their nodes on the way back, and Compile then derives hints that spare Find useless starts. Find
 * needs a successful Compile, and the group and replace calls read what the last Find left. Step
 * and depth limits end a search that grows too costly.
 */
#include "classlib/regexp.h"

#include <cstring>

namespace {

// Node kinds.
enum : uint8_t {
    END = 0,     // end of the program
    BOL = 1,     // text start
    EOL = 2,     // text end
    ANY = 3,     // any character
    ANYOF = 4,   // one of the set (NUL-terminated operand)
    ANYBUT = 5,  // none of the set
    BRANCH = 6,  // alternative: try this one, else the next BRANCH
    BACK = 7,    // "next" points backwards
    EXACTLY = 8, // literal (NUL-terminated operand)
    NOTHING = 9, // matches the empty text
    STAR = 10,   // simple operand, 0 or more
    PLUS = 11,   // simple operand, 1 or more
    OPEN = 20,   // OPEN + n: group n starts
    CLOSE = 30,  // CLOSE + n: group n ends
};

// Flags of a compiled piece.
enum : int {
    WORST = 0,
    HASWIDTH = 1, // never matches the empty text
    SIMPLE = 2,   // one character, fit for STAR and PLUS
    SPSTART = 4,  // starts with a repetition
};

constexpr size_t kHeader = 1; // offset 0 holds no node, so 0 means "none"
// These characters end a run of literal text. A "]" is not among them, so outside a set it stands
// for itself.
constexpr const char* kMeta = "^$.[()|?*+\\";

bool IsMult(char c) { return c == '*' || c == '+' || c == '?'; }

// Patterns and texts are cut at their first NUL because operands end with one: strchr would find
// that terminator if it were asked for a NUL.
std::string_view UpToNul(std::string_view s) {
    size_t n = s.find('\0');
    return n == std::string_view::npos ? s : s.substr(0, n);
}

} // namespace

// ---- compiler ---------------------------------------------------------------

void CTRegExp::Emit(uint8_t b) { m_program.push_back(b); }

size_t CTRegExp::Node(uint8_t op) {
    size_t at = m_program.size();
    Emit(op);
    Emit(0);
    Emit(0);
    return at;
}

// Opens three bytes in front of an operand already emitted. Links are distances, so those inside
// the operand stay right when it moves, and no earlier node links to it yet, since the callers do
// that after Piece returns.
void CTRegExp::Insert(uint8_t op, size_t operand) {
    const uint8_t node[3] = {op, 0, 0};
    m_program.insert(m_program.begin() + static_cast<std::ptrdiff_t>(operand), node, node + 3);
}

// Returns 0 at the end of a chain. The distance of a BACK node is subtracted, that of the others
// added.
size_t CTRegExp::Next(size_t p) const {
    size_t off = m_program[p + 1] | (static_cast<size_t>(m_program[p + 2]) << 8);
    if (off == 0) return 0;
    return m_program[p] == BACK ? p - off : p + off;
}

// Walks from p to the last node of its chain and links that one to val, so repeated calls with the
// same p make the chain longer.
void CTRegExp::Tail(size_t p, size_t val) {
    size_t scan = p;
    for (size_t next; (next = Next(scan)) != 0;) scan = next;
    size_t off = m_program[scan] == BACK ? scan - val : val - scan;
    if (off > 0xFFFF) {
        m_bTooBig = true;
        return;
    }
    m_program[scan + 1] = static_cast<uint8_t>(off & 0xFF);
    m_program[scan + 2] = static_cast<uint8_t>(off >> 8);
}

// Extends the chain inside a BRANCH, not the one between BRANCH nodes. Other nodes are left alone,
// so Reg can pass each node of its chain.
void CTRegExp::OpTail(size_t p, size_t val) {
    if (m_program[p] != BRANCH) return;
    Tail(p + 3, val);
}

// Parses alternatives up to the end or the closing parenthesis. For "a|b" the first BRANCH is at 1
// with its literal at 4, the second at 9 with its literal at 12, and END is at 17. The BRANCH
// nodes link 1 to 9 to 17, and both literals link to 17, so either alternative goes on at the same
// place.
bool CTRegExp::Reg(bool paren, int& flags, size_t& out) {
    flags = HASWIDTH;
    size_t ret = 0;
    int parno = 0;
    if (paren) {
        if (m_nParens >= kSubExpressions) return false; // more than 9 groups
        parno = m_nParens++;
        ret = Node(static_cast<uint8_t>(OPEN + parno));
    }
    int brFlags = 0;
    size_t br = 0;
    if (!Branch(brFlags, br)) return false;
    if (ret) Tail(ret, br);
    else ret = br;
    // One alternative that can match nothing is enough to take HASWIDTH from the whole; one that
    // starts with a repetition is enough to set SPSTART.
    if (!(brFlags & HASWIDTH)) flags &= ~HASWIDTH;
    flags |= brFlags & SPSTART;
    auto cur = [&] { return m_parsePos < m_parse.size() ? m_parse[m_parsePos] : '\0'; };
    while (cur() == '|') {
        ++m_parsePos;
        if (!Branch(brFlags, br)) return false;
        Tail(ret, br);
        if (!(brFlags & HASWIDTH)) flags &= ~HASWIDTH;
        flags |= brFlags & SPSTART;
    }
    size_t ender = Node(paren ? static_cast<uint8_t>(CLOSE + parno) : static_cast<uint8_t>(END));
    Tail(ret, ender);
    for (size_t b = ret; b != 0; b = Next(b)) OpTail(b, ender);
    if (paren) {
        if (cur() != ')') return false; // missing ")"
        ++m_parsePos;
    } else if (cur() != '\0') {
        return false; // extra ")"
    }
    out = ret;
    return true;
}

bool CTRegExp::Branch(int& flags, size_t& out) {
    flags = WORST;
    size_t ret = Node(BRANCH);
    size_t chain = 0;
    auto cur = [&] { return m_parsePos < m_parse.size() ? m_parse[m_parsePos] : '\0'; };
    while (cur() != '\0' && cur() != '|' && cur() != ')') {
        int pieceFlags = 0;
        size_t latest = 0;
        if (!Piece(pieceFlags, latest)) return false;
        flags |= pieceFlags & HASWIDTH;
        if (chain == 0) flags |= pieceFlags & SPSTART;
        else Tail(chain, latest);
        chain = latest;
    }
    // An empty alternative, as in "a|", still needs an operand node, because Match goes on at
    // BRANCH + 3.
    if (chain == 0) Node(NOTHING);
    out = ret;
    return true;
}

bool CTRegExp::Piece(int& flags, size_t& out) {
    int atomFlags = 0;
    size_t ret = 0;
    if (!Atom(atomFlags, ret)) return false;
    char op = m_parsePos < m_parse.size() ? m_parse[m_parsePos] : '\0';
    if (!IsMult(op)) {
        flags = atomFlags;
        out = ret;
        return true;
    }
    // A loop whose body matches nothing could go round without moving through the text; "?" runs
    // its operand at most once.
    if (!(atomFlags & HASWIDTH) && op != '?') return false; // operand could be empty
    flags = op != '+' ? (WORST | SPSTART) : (WORST | HASWIDTH);

    if (op == '*' && (atomFlags & SIMPLE)) {
        // The repetition node stands directly before its one-character operand. Repeat finds the
        // operand by that position, and the link of STAR, set later by the caller, leads past it.
        Insert(STAR, ret);
    } else if (op == '*') {
        // x* becomes a loop: BRANCH x BACK(to the BRANCH) | BRANCH NOTHING
        Insert(BRANCH, ret);
        // The end of x is linked to the new BACK first; the second call then finds BACK as the
        // last node and points it at the BRANCH in front.
        OpTail(ret, Node(BACK));
        OpTail(ret, ret);
        Tail(ret, Node(BRANCH));
        Tail(ret, Node(NOTHING));
    } else if (op == '+' && (atomFlags & SIMPLE)) {
        Insert(PLUS, ret);
    } else if (op == '+') {
        // x+ becomes x BRANCH(BACK to x) | BRANCH NOTHING
        size_t next = Node(BRANCH);
        Tail(ret, next);
        // BACK lands right behind the first BRANCH and so is its operand: that choice runs x
        // again, the other one leaves the loop.
        Tail(Node(BACK), ret);
        Tail(next, Node(BRANCH));
        Tail(ret, Node(NOTHING));
    } else {
        // x? becomes BRANCH x | BRANCH NOTHING
        Insert(BRANCH, ret);
        Tail(ret, Node(BRANCH));
        size_t next = Node(NOTHING);
        Tail(ret, next);
        OpTail(ret, next);
    }
    ++m_parsePos;
    if (m_parsePos < m_parse.size() && IsMult(m_parse[m_parsePos])) return false; // nested repetition
    out = ret;
    return true;
}

bool CTRegExp::Atom(int& flags, size_t& out) {
    flags = WORST;
    auto cur = [&] { return m_parsePos < m_parse.size() ? m_parse[m_parsePos] : '\0'; };
    char c = cur();
    if (c == '\0') return false;
    ++m_parsePos;
    size_t ret = 0;
    switch (c) {
    case '^': ret = Node(BOL); break;
    case '$': ret = Node(EOL); break;
    case '.':
        ret = Node(ANY);
        flags |= HASWIDTH | SIMPLE;
        break;
    case '[': {
        if (cur() == '^') {
            ret = Node(ANYBUT);
            ++m_parsePos;
        } else {
            ret = Node(ANYOF);
        }
        if (cur() == ']' || cur() == '-') Emit(static_cast<uint8_t>(m_parse[m_parsePos++]));
        while (cur() != '\0' && cur() != ']') {
            if (cur() == '-') {
                ++m_parsePos;
                if (cur() == ']' || cur() == '\0') {
                    Emit('-');
                } else {
                    // The range start was already emitted as a single character, so the loop
                    // begins one above it: in "[a-c]" from is 98 and to is 99, which adds "b" and
                    // "c". For "[a-a]" from is to + 1 and nothing is added. Being unsigned, from
                    // can pass 255 and end the loop.
                    unsigned from = static_cast<unsigned char>(m_parse[m_parsePos - 2]) + 1;
                    unsigned to = static_cast<unsigned char>(cur());
                    if (from > to + 1) return false; // range start above its end
                    for (; from <= to; ++from) Emit(static_cast<uint8_t>(from));
                    ++m_parsePos;
                }
            } else {
                Emit(static_cast<uint8_t>(m_parse[m_parsePos++]));
            }
        }
        Emit(0);
        if (cur() != ']') return false; // set without "]"
        ++m_parsePos;
        flags |= HASWIDTH | SIMPLE;
        break;
    }
    case '(': {
        int groupFlags = 0;
        if (!Reg(true, groupFlags, ret)) return false;
        flags |= groupFlags & (HASWIDTH | SPSTART);
        break;
    }
    case '|':
    case ')': return false; // caught by the callers; kept for safety
    case '?':
    case '+':
    case '*': return false; // repetition follows nothing
    case '\\':
        if (cur() == '\0') return false; // trailing backslash
        ret = Node(EXACTLY);
        // The character after a backslash stands for itself, letters included: "\d" matches "d".
        Emit(static_cast<uint8_t>(m_parse[m_parsePos++]));
        Emit(0);
        flags |= HASWIDTH | SIMPLE;
        break;
    default: {
        --m_parsePos;
        size_t len = 0;
        while (m_parsePos + len < m_parse.size() && !std::strchr(kMeta, m_parse[m_parsePos + len])) ++len;
        char ender = m_parsePos + len < m_parse.size() ? m_parse[m_parsePos + len] : '\0';
        // In "abc*" the run of 3 is cut to "ab"; the next Atom call reads "c", and Piece puts the
        // STAR before it.
        if (len > 1 && IsMult(ender)) --len; // the repetition takes the last character only
        flags |= HASWIDTH;
        if (len == 1) flags |= SIMPLE;
        ret = Node(EXACTLY);
        for (; len > 0; --len) Emit(static_cast<uint8_t>(m_parse[m_parsePos++]));
        Emit(0);
        break;
    }
    }
    out = ret;
    return true;
}

// Returns this, or nullptr for a pattern it cannot compile; Find then returns -1. An earlier match
// is forgotten either way.
CTRegExp* CTRegExp::Compile(std::string_view pattern) {
    m_program.clear();
    m_bCompiled = false;
    m_bTooBig = false;
    m_nParens = 1;
    m_parse = UpToNul(pattern);
    m_parsePos = 0;
    m_regStart = 0;
    m_bAnchored = false;
    m_regMust.clear();
    m_bMatched = false;

    m_program.assign(kHeader, 0);
    int flags = 0;
    size_t top = 0;
    bool ok = Reg(false, flags, top);
    // The view refers to the caller's pattern, which need not outlive this call.
    m_parse = {};
    if (!ok || m_bTooBig || m_program.size() > 0xFFFF) {
        m_program.clear();
        return nullptr;
    }

    size_t scan = kHeader; // the first BRANCH
    if (m_program[Next(scan)] == END) {
        // Only one top-level alternative: hints for the search.
        scan += 3;
        if (m_program[scan] == EXACTLY) m_regStart = static_cast<char>(m_program[scan + 3]);
        else if (m_program[scan] == BOL) m_bAnchored = true;
        if (flags & SPSTART) {
            // The longest literal every match must contain (the last of equal length).
            const char* longest = nullptr;
            size_t len = 0;
            // The walk follows the top-level links and does not enter BRANCH operands, so a
            // literal in a group or an optional part is not taken for a required one.
            for (; scan != 0; scan = Next(scan)) {
                if (m_program[scan] != EXACTLY) continue;
                const char* lit = reinterpret_cast<const char*>(&m_program[scan + 3]);
                if (std::strlen(lit) >= len) {
                    longest = lit;
                    len = std::strlen(lit);
                }
            }
            if (longest) m_regMust.assign(longest, len);
        }
    }
    m_bCompiled = true;
    return this;
}

// ---- matcher ----------------------------------------------------------------

bool CTRegExp::Step() {
    if (m_bLimitHit) return false;
    // Once the flag is set each further call fails, so nested Match calls unwind instead of trying
    // their other choices.
    if (++m_steps > kMaxSteps) {
        m_bLimitHit = true;
        return false;
    }
    return true;
}

// Returns the position of the leftmost match, or -1 if there is none, no program is compiled or a
// limit was hit. The text is copied, so the later group and replace calls do not depend on the
// caller's buffer.
int CTRegExp::Find(std::string_view text) {
    m_bMatched = false;
    m_bLimitHit = false;
    m_steps = 0;
    m_depth = 0;
    m_text.assign(UpToNul(text));
    for (int i = 0; i < kSubExpressions; ++i) m_start[i] = m_end[i] = -1;
    if (!m_bCompiled) return -1;
    if (!m_regMust.empty() && m_text.find(m_regMust) == std::string::npos) return -1;

    if (m_bAnchored) return Try(0) ? 0 : -1;
    if (m_regStart != '\0') {
        for (size_t s = m_text.find(m_regStart); s != std::string::npos && !m_bLimitHit;
             s = m_text.find(m_regStart, s + 1))
            if (Try(s)) return static_cast<int>(s);
        return -1;
    }
    // Every position, the terminating NUL included.
    for (size_t s = 0; s <= m_text.size() && !m_bLimitHit; ++s)
        if (Try(s)) return static_cast<int>(s);
    return -1;
}

bool CTRegExp::Try(size_t start) {
    for (int i = 0; i < kSubExpressions; ++i) m_start[i] = m_end[i] = -1;
    m_input = start;
    if (!Match(kHeader) || m_bLimitHit) {
        for (int i = 0; i < kSubExpressions; ++i) m_start[i] = m_end[i] = -1;
        return false;
    }
    // A successful Match leaves m_input where END was reached, so the two positions give group 0.
    m_start[0] = static_cast<long>(start);
    m_end[0] = static_cast<long>(m_input);
    m_bMatched = true;
    return true;
}

// Takes as many characters as fit the one-character node, without recursion, and leaves m_input
// behind them; Match gives them back if needed.
size_t CTRegExp::Repeat(size_t node) {
    const char* opnd = reinterpret_cast<const char*>(&m_program[node + 3]);
    size_t count = 0;
    size_t p = m_input;
    const size_t n = m_text.size();
    switch (m_program[node]) {
    case ANY: count = n - p; break;
    case EXACTLY:
        while (p + count < n && m_text[p + count] == *opnd) ++count;
        break;
    case ANYOF:
        while (p + count < n && std::strchr(opnd, m_text[p + count])) ++count;
        break;
    case ANYBUT:
        while (p + count < n && !std::strchr(opnd, m_text[p + count])) ++count;
        break;
    default: break;
    }
    m_steps += static_cast<uint32_t>(count / 64); // long runs count too
    m_input = p + count;
    return count;
}

// Runs the program from prog to END, so true means that the whole rest matched, not just one node.
// It loops along the links and recurses only for choices, repetitions and group positions. After a
// failure m_input may have moved, and a caller that goes on sets it back.
bool CTRegExp::Match(size_t prog) {
    struct DepthGuard {
        uint32_t& d;
        explicit DepthGuard(uint32_t& depth) : d(depth) { ++d; }
        ~DepthGuard() { --d; }
    } guard(m_depth);
    if (m_depth > kMaxDepth) {
        m_bLimitHit = true;
        return false;
    }
    const size_t n = m_text.size();
    auto ch = [&](size_t i) { return i < n ? m_text[i] : '\0'; };

    size_t scan = prog;
    while (scan != 0) {
        if (!Step()) return false;
        size_t next = Next(scan);
        uint8_t op = m_program[scan];
        const char* opnd = reinterpret_cast<const char*>(&m_program[scan + 3]);
        switch (op) {
        case BOL:
            if (m_input != 0) return false;
            break;
        case EOL:
            if (ch(m_input) != '\0') return false;
            break;
        case ANY:
            if (ch(m_input) == '\0') return false;
            ++m_input;
            break;
        case EXACTLY: {
            size_t len = std::strlen(opnd);
            if (m_text.compare(m_input, len, opnd, len) != 0 || m_input + len > n) return false;
            m_input += len;
            break;
        }
        case ANYOF:
            if (ch(m_input) == '\0' || !std::strchr(opnd, ch(m_input))) return false;
            ++m_input;
            break;
        case ANYBUT:
            if (ch(m_input) == '\0' || std::strchr(opnd, ch(m_input))) return false;
            ++m_input;
            break;
        case NOTHING:
        case BACK: break;
        case BRANCH: {
            if (m_program[next] != BRANCH) {
                next = scan + 3; // only one choice: no recursion needed
                break;
            }
            do {
                size_t save = m_input;
                // The alternative is tried together with all that follows it. For "(a|ab)c" on
                // "abc" the first choice "a" fails at "c", control comes back here, and "ab" is
                // tried from the same place. The first choice that leads to END wins, not the
                // longest.
                if (Match(scan + 3)) return true;
                if (m_bLimitHit) return false;
                m_input = save;
                scan = Next(scan);
            } while (scan != 0 && m_program[scan] == BRANCH);
            return false;
        }
        case STAR:
        case PLUS: {
            // Longest run first, giving back one character at a time; counts
            // after which the next literal cannot follow are skipped.
            char nextch = m_program[next] == EXACTLY ? static_cast<char>(m_program[next + 3]) : '\0';
            size_t min = op == STAR ? 0 : 1;
            size_t save = m_input;
            size_t no = Repeat(scan + 3);
            // For "a*ab" on "aaab" the run is 3; a "b" follows there, not an "a", so this count is
            // skipped, and with count 2 the rest matches "ab".
            while (no >= min) {
                if (nextch == '\0' || ch(m_input) == nextch) {
                    if (Match(next)) return true;
                    if (m_bLimitHit) return false;
                }
                // no is unsigned and would wrap below 0, which would keep the loop running.
                if (no == 0) break;
                --no;
                m_input = save + no;
                if (!Step()) return false;
            }
            return false;
        }
        case END: return true;
        default:
            if (op > OPEN && op < OPEN + kSubExpressions) {
                int no = op - OPEN;
                size_t save = m_input;
                // Positions are recorded on the way back from END, so a path that fails writes
                // none. For "(a|b)+" on "ab" the second round returns first and sets group 1 to
                // "b"; the first round then finds it set.
                if (!Match(next)) return false;
                // The first success after it wins, so a repeated group keeps its last iteration.
                if (m_start[no] < 0) m_start[no] = static_cast<long>(save);
                return true;
            }
            if (op > CLOSE && op < CLOSE + kSubExpressions) {
                int no = op - CLOSE;
                size_t save = m_input;
                if (!Match(next)) return false;
                if (m_end[no] < 0) m_end[no] = static_cast<long>(save);
                return true;
            }
            return false; // not a node: the program is damaged
        }
        scan = next;
    }
    return false;
}

// ---- results ----------------------------------------------------------------

int CTRegExp::GetFindLen() const {
    if (!m_bMatched || m_start[0] < 0 || m_end[0] < 0) return 0;
    return static_cast<int>(m_end[0] - m_start[0]);
}

// Gives -1 for a group that took no part in the match. GroupLength gives 0 both for such a group
// and for an empty one, so this call tells them apart.
int CTRegExp::GroupStart(int n) const {
    if (!m_bMatched || n < 0 || n >= kSubExpressions || m_start[n] < 0 || m_end[n] < 0) return -1;
    return static_cast<int>(m_start[n]);
}

int CTRegExp::GroupLength(int n) const {
    if (GroupStart(n) < 0 || m_end[n] < m_start[n]) return 0;
    return static_cast<int>(m_end[n] - m_start[n]);
}

// Expands a template: "&" and "\0" give the whole match, "\1" to "\9" a group, and a group without
// a match adds nothing. After "([a-z]+)([0-9]+)" has matched "ab12", the template "\2-\1" gives
// "12-ab".
std::optional<std::string> CTRegExp::GetReplaceString(std::string_view pattern) const {
    if (!m_bMatched) return std::nullopt;
    pattern = UpToNul(pattern);
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        int no = -1;
        if (c == '&') {
            no = 0;
        } else if (c == '\\' && i + 1 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '9') {
            no = pattern[++i] - '0';
        }
        if (no < 0) {
            if (c == '\\' && i + 1 < pattern.size() && (pattern[i + 1] == '\\' || pattern[i + 1] == '&'))
                c = pattern[++i];
            out += c;
            continue;
        }
        int start = GroupStart(no);
        if (start >= 0) out.append(m_text, static_cast<size_t>(start), static_cast<size_t>(GroupLength(no)));
    }
    return out;
}

// inout is the template on entry and the result on return; without a match it ends up empty.
void CTRegExp::ReplaceMatch(std::string& inout) const {
    auto expanded = GetReplaceString(inout);
    inout = expanded ? *expanded : std::string();
}

int CTRegExp::FindString(std::string_view text, std::string_view pattern, std::string& inout) {
    if (!Compile(pattern) || Find(text) < 0) {
        inout.clear();
        return 0;
    }
    ReplaceMatch(inout);
    return 1;
}

// Adds to matches without clearing it and returns the number found by this call. Find gets only
// the text behind the previous match, so matches do not overlap and at counts from offset.
int CTRegExp::FindAll(std::string_view text, std::string_view pattern, std::vector<std::string>& matches) {
    if (!Compile(pattern)) return 0;
    text = UpToNul(text);
    int count = 0;
    size_t offset = 0;
    for (;;) {
        int at = Find(text.substr(offset));
        if (at < 0) break;
        ++count;
        int len = GetFindLen();
        matches.push_back(m_text.substr(static_cast<size_t>(at), static_cast<size_t>(len)));
        // An empty match would not move offset, and the loop would not end; it is counted once and
        // ends the search.
        if (len == 0) break;
        offset += static_cast<size_t>(at + len);
        if (offset > text.size()) break;
    }
    return count;
}

int CTRegExp::CountMatches(std::string_view text, std::string_view pattern) {
    std::vector<std::string> ignored;
    return FindAll(text, pattern, ignored);
}
