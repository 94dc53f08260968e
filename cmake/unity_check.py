#!/usr/bin/env python3
"""Refuses a unity build whose sources would change meaning when joined.

A unity build compiles the sources of one target as a few large files, each
including several .cpp files in turn. Names with internal linkage (anything in
an unnamed namespace, `static` functions and variables, namespace-scope
`const`/`constexpr` variables) and macros then meet names of the other files.
An exact duplicate stops the compile with a "redefinition" error that points
at two files that look unrelated; an overload of the same name in another file
compiles, and a call may silently pick the wrong one. So a name that two files
of one target define with internal linkage, or a macro that two files define,
is refused here, before the compile, with both places and the two ways out:
rename one, or build the target without unity (NO_UNITY of the zel_* helper
functions).

The parse is a tokenizer with a scope stack, not a compiler: it looks at
namespace scope only (function and class bodies are skipped), which is where
the names that leak between joined files live.

  unity_check.py --groups-out FILE [--batch N] SOURCE...    (configure)
  unity_check.py --verify FILE --target NAME --stamp FILE --regroup FILE   (build)
  unity_check.py --self-check
"""
import argparse
import bisect
import os
import re
import sys
from collections import defaultdict

TOKEN = re.compile(r"[A-Za-z_]\w*|::|\d[\w.']*|\S")
CLASS_KEYS = {"class", "struct", "union", "enum"}
# Words that qualify a declaration without naming it.
SPECIFIERS = {
    "static", "const", "constexpr", "inline", "extern", "volatile", "mutable", "thread_local", "virtual",
    "explicit", "friend", "typename", "unsigned", "signed", "noexcept", "override", "final", "register",
}


def strip_code(text):
    """Returns (code, directives): the text with comments and literals blanked
    (so that braces in them do not count), and the preprocessor lines."""
    out = []
    directives = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if at_line_start and c == "#":
            # A directive, with its continuation lines.
            j = i
            line = []
            while j < n:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                segment = text[j:k]
                if segment.endswith("\\"):
                    line.append(segment[:-1])
                    j = k + 1
                    continue
                line.append(segment)
                j = k
                break
            directives.append(" ".join(line))
            out.append("\n" * (text.count("\n", i, j)))
            i = j
            continue
        at_line_start = c == "\n"
        if text.startswith("//", i):
            k = text.find("\n", i)
            i = n if k < 0 else k
            continue
        if text.startswith("/*", i):
            k = text.find("*/", i + 2)
            k = n if k < 0 else k + 2
            out.append("\n" * text.count("\n", i, k))
            i = k
            continue
        raw = re.match(r'(?:u8|[uUL])?R"([^(\s]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + raw.group(1) + '"', i + raw.end())
            end = n if end < 0 else end + len(raw.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
            continue
        if c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                # A digit separator (1'000), not a character literal.
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append('""' if c == '"' else "0")
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out), directives


def macros_defined(directives):
    """Macros a file defines and leaves defined for the files after it."""
    defined = {}
    for number, line in enumerate(directives):
        m = re.match(r"\s*#\s*(define|undef)\s+([A-Za-z_]\w*)", line)
        if not m:
            continue
        if m.group(1) == "define":
            defined[m.group(2)] = line.strip()
        else:
            defined.pop(m.group(2), None)
    return defined


def skip_template_heads(tokens):
    while tokens and tokens[0] == "template":
        depth = 0
        for i, t in enumerate(tokens[1:], 1):
            if t == "<":
                depth += 1
            elif t == ">":
                depth -= 1
                if depth == 0:
                    tokens = tokens[i + 1:]
                    break
        else:
            return []
    return tokens


def strip_attributes(tokens):
    """Drops [[...]] attributes, which would read as array bounds."""
    out = []
    i = 0
    while i < len(tokens):
        if tokens[i] == "[" and i + 1 < len(tokens) and tokens[i + 1] == "[":
            depth = 0
            while i < len(tokens):
                depth += {"[": 1, "]": -1}.get(tokens[i], 0)
                i += 1
                if depth == 0:
                    break
            continue
        out.append(tokens[i])
        i += 1
    return out


def declared_name(tokens, has_body):
    """(name, kind) of one namespace-scope declaration, or None when it names
    nothing of its own (a member defined out of line, a forward declaration,
    a using-declaration, an assertion)."""
    tokens = strip_attributes(skip_template_heads(tokens))
    while tokens and tokens[0] in ("__attribute__", "alignas"):
        return None
    if not tokens or tokens[0] in ("static_assert", "namespace", "asm"):
        return None
    if tokens[0] == "using":
        if len(tokens) >= 3 and tokens[2] == "=":
            return tokens[1], "alias"
        return None
    if tokens[0] == "typedef":
        if "(" in tokens and "*" in tokens:
            i = tokens.index("*")
            if i + 1 < len(tokens) and re.match(r"[A-Za-z_]", tokens[i + 1]):
                return tokens[i + 1], "alias"
        idents = [t for t in tokens if re.match(r"[A-Za-z_]\w*$", t)]
        return (idents[-1], "alias") if idents else None
    words = [t for t in tokens if t not in SPECIFIERS]
    if words and words[0] in CLASS_KEYS:
        rest = words[1:]
        if rest and rest[0] in ("class", "struct"):
            rest = rest[1:]
        if not has_body:
            # A forward declaration, or a variable of an elaborated type.
            if "=" not in rest and "(" not in rest and len([t for t in rest if t.isidentifier()]) <= 1:
                return None
        elif rest and rest[0].isidentifier() and (len(rest) == 1 or rest[1] in (":", "final")):
            return rest[0], "type"
        elif rest and rest[0].isidentifier() and rest[0] not in ("alignas",):
            if "(" not in rest:
                return rest[0], "type"
        elif has_body and "(" not in rest:
            return None  # an unnamed class or enum: its members count, if any
    # A function or a variable: the identifier before the first "(", "=",
    # "[" or "{" at depth 0, or the last one.
    depth = 0
    previous = None
    before = None
    for i, t in enumerate(tokens):
        if t in ("<",) and previous is not None and previous != "operator":
            depth += 1
        elif t == ">" and depth > 0:
            depth -= 1
        if depth == 0 and t in ("(", "=", "[", "{", ":"):
            before = i
            break
        previous = t
    end = before if before is not None else len(tokens)
    if "operator" in tokens[:end + 1]:
        i = tokens.index("operator")
        if i > 0 and tokens[i - 1] == "::":
            return None
        nxt = tokens[i + 1] if i + 1 < len(tokens) else ""
        return "operator" + nxt, "function"
    if end == 0:
        return None
    name = tokens[end - 1]
    if not re.match(r"[A-Za-z_]\w*$", name) or name in SPECIFIERS:
        return None
    if end >= 2 and tokens[end - 2] == "::":
        return None  # defined out of its class or namespace: external
    is_function = before is not None and tokens[before] == "("
    if is_function and end == 1:
        return None  # a macro's invocation (TEST(...) {), not a declaration
    return name, "function" if is_function else "variable"


def file_facts(code):
    """What one file leaks to the files after it in a joined source: a dict
    of its internal names ({qualified name: line}), the namespaces of its
    namespace-scope using-directives, and every identifier it uses."""
    found = {}
    directives = set()
    # Scope frames: ("anon", None), ("ns", name), ("linkage", None),
    # ("enum", internal?), ("other", None).
    stack = []
    decl = []
    decl_pos = 0
    tokens = [(m.group(0), m.start()) for m in TOKEN.finditer(code)]
    newline_positions = [i for i, ch in enumerate(code) if ch == "\n"]

    def line_of(pos):
        return bisect.bisect_right(newline_positions, pos) + 1

    def at_namespace_scope():
        return all(kind in ("anon", "ns", "linkage") for kind, _ in stack)

    def in_anon():
        return any(kind == "anon" for kind, _ in stack)

    def qualify(name):
        path = [n for kind, n in stack if kind == "ns"]
        return "::".join(path + [name])

    def record(tokens_of_decl, has_body, pos):
        if tokens_of_decl[:2] == ["using", "namespace"]:
            directives.add("".join(tokens_of_decl[2:]).lstrip(":"))
            return
        if tokens_of_decl[0] == "using" and "=" not in tokens_of_decl and tokens_of_decl[-1].isidentifier():
            # A using-declaration brings a name into this scope, and into the
            # files after this one.
            found.setdefault(qualify(tokens_of_decl[-1]),
                             (line_of(pos), "using " + "".join(tokens_of_decl[1:]).lstrip(":")))
            return
        named = declared_name(tokens_of_decl, has_body)
        if not named:
            return
        name, kind = named
        specifiers = set(tokens_of_decl[:tokens_of_decl.index(name)] if name in tokens_of_decl else tokens_of_decl)
        internal = in_anon() or "static" in specifiers
        if not internal and kind == "variable" and ({"const", "constexpr"} & specifiers):
            internal = not ({"extern", "inline"} & specifiers)
        if internal:
            how = "internal"
        elif kind == "type" and has_body:
            how = "external type"
        else:
            how = "external"
        previous = found.get(qualify(name))
        if previous is None or previous[1] == "external":
            found[qualify(name)] = (line_of(pos), how)

    paren = 0
    enum_items = None  # enumerators of an unscoped enum at namespace scope
    for t, pos in tokens:
        if enum_items is not None:
            # Inside the body of an unscoped enum: its enumerators are names of
            # the enclosing namespace.
            if t == "{":
                paren += 1
            elif t == "}" and paren > 0:
                paren -= 1
            elif t == "}":
                for name, where in enum_items:
                    found.setdefault(qualify(name), (line_of(where), "internal" if in_anon() else "external"))
                enum_items = None
                continue
            elif paren == 0 and t == ",":
                expect_name[0] = True
            elif paren == 0 and expect_name[0] and t.isidentifier():
                enum_items.append((t, pos))
                expect_name[0] = False
            continue
        if not at_namespace_scope():
            # Inside a body: only its braces matter.
            if t == "{":
                stack.append(("other", None))
            elif t == "}":
                stack.pop()
            continue
        if t == "(":
            paren += 1
        elif t == ")":
            paren = max(0, paren - 1)
        if paren > 0:
            decl.append(t)
            continue
        if t == "{":
            words = [w for w in decl if w != "inline"]
            if words[:1] == ["namespace"]:
                names = [w for w in words[1:] if w != "::"]
                # "namespace a::b {" is one frame, closed by one brace.
                stack.append(("ns", "::".join(names)) if names else ("anon", None))
            elif words[:1] == ["extern"] and len(words) <= 2:
                stack.append(("linkage", None))
            elif [w for w in words if w not in SPECIFIERS][:1] == ["enum"] and not (
                    {"class", "struct"} & set(words)) and "=" not in words:
                if decl:
                    record(decl, True, decl_pos)
                enum_items = []
                expect_name = [True]
            else:
                if decl:
                    record(decl, True, decl_pos)
                stack.append(("other", None))
            decl = []
            continue
        if t == "}":
            if stack:
                stack.pop()
            decl = []
            continue
        if t == ";":
            if decl:
                record(decl, False, decl_pos)
            decl = []
            continue
        if not decl:
            decl_pos = pos
        decl.append(t)
    identifiers = {t for t, _ in tokens if t[0].isalpha() or t[0] == "_"}
    return found, directives, identifiers


class Source:
    """The facts of one source file that matter when it is joined with others."""

    def __init__(self, path):
        self.path = path
        with open(path, encoding="utf-8", errors="replace") as f:
            code, directives = strip_code(f.read())
        self.names, self.using, self.identifiers = file_facts(code)
        self.macros = macros_defined(directives)
        self.identifiers |= {m.group(0) for d in directives for m in re.finditer(r"[A-Za-z_]\w*", d)}

    def conflicts(self, other):
        """Why the two files must not be joined, as text; empty when they may."""
        reasons = []
        for name in sorted(set(self.names) & set(other.names)):
            (line_a, how_a), (line_b, how_b) = self.names[name], other.names[name]
            if how_a == how_b and (how_a == "external" or how_a.startswith("using ")):
                continue  # the same entity, seen from both (a header's function, one using-declaration)
            reasons.append("'%s' is declared in both (%s:%d %s, %s:%d %s)" % (
                name, rel(self.path), line_a, describe(how_a), rel(other.path), line_b, describe(how_b)))
        # An internal name of one namespace and the same name in an enclosing
        # (or the global) namespace make every unqualified use inside the
        # inner one ambiguous once joined, so equal last components clash too.
        def internal_by_short(src):
            found = {}
            for qualified, (line, how) in src.names.items():
                if how == "internal":
                    found.setdefault(qualified.rsplit("::", 1)[-1], (qualified, line))
            return found
        mine, theirs = internal_by_short(self), internal_by_short(other)
        for short in sorted(set(mine) & set(theirs)):
            (qa, line_a), (qb, line_b) = mine[short], theirs[short]
            if qa != qb:
                reasons.append("'%s' is declared in both (%s:%d as %s, %s:%d as %s)" % (
                    short, rel(self.path), line_a, qa, rel(other.path), line_b, qb))
        leaked = {}
        for a, b in ((self, other), (other, self)):
            for name in set(a.macros) & b.identifiers:
                leaked.setdefault(name, (a, b))
        for name, (a, b) in sorted(leaked.items()):
            reasons.append("macro '%s' of %s is left defined and %s uses the name" % (name, rel(a.path), rel(b.path)))
        # A using-directive reaches every file after it; harmless only where
        # that file directs the same namespaces itself, so such files are
        # joined in the order of their directives (see may_precede).
        if not (self.may_precede(other) or other.may_precede(self)):
            reasons.append("using-directives of %s (%s) and %s (%s) would reach each other" % (
                rel(self.path), ", ".join(sorted(self.using)) or "none", rel(other.path),
                ", ".join(sorted(other.using)) or "none"))
        return reasons

    def may_precede(self, other):
        return self.using <= other.using

    def order_key(self):
        return len(self.using)


def describe(how):
    return {"internal": "with internal linkage", "external": "with external linkage",
            "external type": "as a type"}.get(how, "by '%s'" % how)


BASE = None


def rel(path):
    try:
        return os.path.relpath(path, BASE)
    except ValueError:
        return path


def make_groups(sources, batch):
    """Greedy grouping: each file joins the first group with room and no
    conflict with any member; a group of one is compiled on its own."""
    groups = []
    for source in sources:
        for group in groups:
            if len(group) < batch and not any(source.conflicts(member) for member in group):
                group.append(source)
                break
        else:
            groups.append([source])
    for group in groups:
        group.sort(key=Source.order_key)
    return groups


def read_sources(paths):
    return [Source(p) for p in paths]


def verify(target, groups_file):
    """The build's check: the groups made at configure time still hold."""
    groups = defaultdict(list)
    with open(groups_file) as f:
        for line in f:
            if line.strip():
                group, path = line.rstrip("\n").split("\t", 1)
                groups[group].append(path)
    problems = []
    for group, paths in sorted(groups.items()):
        sources = read_sources(paths)
        for i, a in enumerate(sources):
            for b in sources[i + 1:]:
                problems += a.conflicts(b)
                if not a.may_precede(b):
                    problems.append("%s now comes before %s, which lacks its using-directives" % (
                        rel(a.path), rel(b.path)))
    if problems:
        print("unity build of %s: files that are compiled joined now clash:" % target, file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        print("Rename one of the names (or #undef the macro at the end of its file), or give %s NO_UNITY in its "
              "zel_* call. The groups were made before these edits: the next build re-runs CMake and makes them "
              "anew." % target, file=sys.stderr)
        return 1
    return 0


SELF_CHECK = {
    "a.cpp": """
#include "x.h"
#define SHARED_MACRO 1
#define LOCAL_MACRO 2
#undef LOCAL_MACRO
namespace zel {
namespace {
int Helper(long v) { return static_cast<int>(v); }   // clash: overload in b.cpp
struct Fixture { int a; };                           // clash: type in b.cpp
enum { kFirst, kSecond = 3 };                        // clash: enumerator in b.cpp
constexpr char kText[] = "namespace { int NotAName; }";
}  // namespace
static void Twice() {}                               // clash
[[maybe_unused]] static int Marked(int) { return 0; } // clash
const int kLimit = 3;                                // clash: const has internal linkage
extern const int kShared = 4;                        // external: no clash
int Public() { static int counter = 0; return ++counter; }
void Widget::Method() { int Helper = 2; (void)Helper; }
TEST(Suite, Case) { int kOnlyHere = 1; }
enum class Mode { kSecond };
}  // namespace zel
namespace other { namespace { int Helper(int); } }   // another namespace: no clash
""",
    "b.cpp": """
#define SHARED_MACRO 1
namespace zel {
namespace {
int Helper(int v) { return v; }
class Fixture {};
enum Kind { kZero, kSecond };
}
static void Twice() {}
[[nodiscard]] static int Marked(long) { return 1; }
constexpr int kLimit = 4;
extern const int kShared;
int Public2() { return 0; }
// int Commented() in a comment
auto s = R"x(namespace { int InRaw; })x";
TEST(Suite, Other) {}
}
namespace zel::deep { namespace { int Helper(int); } }
""",
    "c.cpp": """
using roletest::Parse;
int UsesMacro() { return LEAKED + 1; }
int Exported(int);
""",
    "d.cpp": """
#define LEAKED 2
int Fine() { return 0; }
int Exported(long v) { return 1; }
""",
    "e.cpp": """
using namespace zel;
""",
    "f.cpp": """
using namespace other;
namespace { int Parse(const char*); }
""",
}
SELF_CHECK_EXPECTED = {
    ("a.cpp", "b.cpp"): ["zel::Fixture", "zel::Helper", "zel::Marked", "zel::Twice", "zel::kLimit", "zel::kSecond",
                         "macro 'SHARED_MACRO'"],
    ("c.cpp", "d.cpp"): ["macro 'LEAKED'"],
    ("e.cpp", "f.cpp"): ["using-directives"],
    ("c.cpp", "f.cpp"): ["'Parse'"],
}


def self_check():
    import tempfile
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        sources = {}
        for name, text in SELF_CHECK.items():
            path = os.path.join(tmp, name)
            with open(path, "w") as f:
                f.write(text)
            sources[name] = Source(path)
        names = sorted(sources)
        for i, a in enumerate(names):
            for b in names[i + 1:]:
                reasons = sources[a].conflicts(sources[b])
                expected = SELF_CHECK_EXPECTED.get((a, b), [])
                for item in expected:
                    if not any(item in r for r in reasons):
                        failures.append("%s + %s: %s not reported" % (a, b, item))
                if len(reasons) != len(expected):
                    failures.append("%s + %s: reported %s, expected %s" % (a, b, reasons, expected))
        groups = make_groups([sources[n] for n in names], 8)
        joined = [sorted(os.path.basename(s.path) for s in g) for g in groups]
        if joined != [["a.cpp", "c.cpp", "e.cpp"], ["b.cpp", "d.cpp", "f.cpp"]]:
            failures.append("groups %s" % joined)
    for f in failures:
        print("self-check failed: " + f, file=sys.stderr)
    if not failures:
        print("self-check passed")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", default="?")
    parser.add_argument("--batch", type=int, default=8)
    parser.add_argument("--groups-out", help="configure: write the groups of SOURCES here")
    parser.add_argument("--verify", help="build: check the groups written at configure time")
    parser.add_argument("--stamp", help="build: written when the groups hold")
    parser.add_argument("--regroup", help="build: touched when they no longer hold (a configure dependency)")
    parser.add_argument("--base", help="paths in messages are relative to this folder")
    parser.add_argument("--self-check", action="store_true")
    parser.add_argument("sources", nargs="*")
    args = parser.parse_args()
    global BASE
    BASE = args.base
    if args.self_check:
        return self_check()
    if args.groups_out:
        groups = make_groups(read_sources(args.sources), args.batch)
        text = "".join("%d\t%s\n" % (number, source.path)
                       for number, group in enumerate(groups) if len(group) > 1 for source in group)
        # The build's check of a target depends on this file: rewritten with
        # the same groups it would make every configure check every target
        # again before the next build.
        try:
            with open(args.groups_out) as f:
                if f.read() == text:
                    return 0
        except OSError:
            pass
        with open(args.groups_out, "w") as f:
            f.write(text)
        return 0
    status = verify(args.target, args.verify)
    if status == 0 and args.stamp:
        with open(args.stamp, "w") as f:
            f.write("ok\n")
    if status != 0 and args.regroup:
        with open(args.regroup, "a") as f:
            f.write("%s\n" % args.target)
    return status


if __name__ == "__main__":
    sys.exit(main())
