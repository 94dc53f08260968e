#!/usr/bin/env python3
"""Lint: no board path may reach a file operation without platform::BoardPath.

On the simulated board every absolute path of the board ("/dev/...",
"/mnt/flash/...", "/proc/cmdline" ...) must be mapped below the board root,
or the station would read or write the PC's own files. This lint scans the
station's sources (src/, app/, libraries/; not src/platform/board/, whose
paths are the board's real ones) and reports every place where

  - a string literal that starts with a board folder ("/dev/", "/mnt/",
    "/etc/", "/proc/", "/sys/", "/var/", "/tmp/", "/run/", "/usr/") stands in
    the arguments of a file operation (open, fopen, stat, access, opendir,
    rename, unlink, mkdir, the file streams, std::filesystem ...) outside a
    BoardPath(...) call, or
  - a name that holds such a literal (a constant, a #define, a variable, a
    member initialised with one, or built from one by concatenation) stands
    there outside a BoardPath(...) call.

Map at the literal or where the name is used: BoardPath("/proc/cmdline"),
BoardPath(kZelIni). Helpers that take a path take the path to open, mapped by
their caller; add such a helper's name to FILE_CALLS so its callers are
checked too. Names bound in headers count in every file; names bound in a
.cpp file count in that file, from their binding on, until they are assigned
something mapped. Paths that mean the same on the PC and the board
(/dev/null, /dev/zero, /dev/urandom, and the kernel's facts of a process:
/proc/self/..., /proc/<pid>/...) pass. A line that must
stay as it is carries the comment "board-path-ok: <why>".

  board_paths.py [--root DIR]         lint the tree (exit 1 on findings)
  board_paths.py --self-check FILE    check the lint itself on a planted
                                      example: every line marked "// BAD"
                                      and no other must be reported
"""
import argparse
import bisect
import os
import re
import sys

BOARD_PREFIXES = ("/dev/", "/mnt/", "/etc/", "/proc/", "/sys/", "/var/", "/tmp/", "/run/", "/usr/")
PASS_THROUGH = ("/dev/null", "/dev/zero", "/dev/urandom", "/proc/self")

# Functions and types that open, inspect, create, rename or remove a file by
# its path. A project helper that takes a path to open belongs here as well.
FILE_CALLS = {
    # C library and POSIX
    "open", "open64", "openat", "creat", "fopen", "fopen64", "freopen", "stat", "stat64", "lstat", "lstat64",
    "statfs", "statvfs", "access", "faccessat", "euidaccess", "opendir", "scandir", "rename", "renameat",
    "unlink", "unlinkat", "remove", "mkdir", "mkdirat", "rmdir", "chmod", "chown", "lchown", "truncate",
    "mkfifo", "symlink", "link", "readlink", "realpath", "chdir", "utime", "utimes", "utimensat",
    "inotify_add_watch", "dlopen", "glob", "nftw", "ftw",
    # std::filesystem
    "exists", "is_directory", "is_regular_file", "is_fifo", "is_symlink", "create_directory",
    "create_directories", "remove_all", "file_size", "directory_iterator", "recursive_directory_iterator",
    "copy", "copy_file", "resize_file", "last_write_time", "permissions", "status", "symlink_status",
    "canonical", "weakly_canonical", "read_symlink", "create_symlink", "space",
}
STREAM_TYPES = ("ifstream", "ofstream", "fstream", "basic_ifstream", "basic_ofstream", "basic_fstream",
                "filebuf")
DEFAULT_DIRS = ("src", "app", "libraries")
EXCLUDED_DIRS = ("src/platform/board",)
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp")
HEADER_SUFFIXES = (".h", ".hpp")
SUPPRESS = "board-path-ok"
KEYWORDS = {"return", "case", "throw", "else", "do", "co_return", "sizeof", "new", "delete", "operator"}


def strip_comments(text):
    """The text with comments blanked (newlines kept); literals stay."""
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            j = text.find("\n", i)
            j = n if j < 0 else j
            for k in range(i, j):
                out[k] = " "
            i = j
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if out[k] != "\n":
                    out[k] = " "
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            i = n if end < 0 else end + len(m.group(1)) + 2
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        else:
            i += 1
    return "".join(out)


LITERAL_RE = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def literals(code):
    """(start, end, value) of every plain string literal."""
    found = []
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if c == "'":
            j = i + 1
            while j < n and code[j] != "'" and code[j] != "\n":
                j += 2 if code[j] == "\\" else 1
            i = j + 1
            continue
        if c == '"':
            m = LITERAL_RE.match(code, i)
            if m:
                found.append((m.start(), m.end(), m.group(1)))
                i = m.end()
                continue
        i += 1
    return found


def in_literal(pos, lits):
    """lits is sorted by start and literals do not overlap."""
    i = bisect.bisect_right(lits, (pos, float("inf"), "")) - 1
    return i >= 0 and lits[i][0] <= pos < lits[i][1]


def matching_close(code, open_pos, lits):
    """Position of the bracket that closes the one at open_pos."""
    pairs = {"(": ")", "{": "}", "[": "]"}
    stack = [pairs[code[open_pos]]]
    i = open_pos + 1
    k = bisect.bisect_left(lits, (i, 0, ""))
    while i < len(code):
        if k < len(lits) and lits[k][0] <= i:
            i = max(i, lits[k][1])
            k += 1
            continue
        c = code[i]
        if c in pairs:
            stack.append(pairs[c])
        elif c in ")}]":
            if stack and c == stack[-1]:
                stack.pop()
                if not stack:
                    return i
        elif c == ";" and stack[-1] != "}":
            return i  # unbalanced: stop at the statement's end
        i += 1
    return len(code)


PROCESS_PROC_RE = re.compile(r"^/proc/(?:self|thread-self|\d+)(?:/|$)")


def is_board_literal(value):
    if value in PASS_THROUGH or PROCESS_PROC_RE.match(value):
        return False
    return value.startswith(BOARD_PREFIXES)


def spans_of_calls(code, lits, names_re):
    spans = []
    for m in names_re.finditer(code):
        if in_literal(m.start(), lits):
            continue
        open_pos = m.end() - 1
        spans.append((open_pos, matching_close(code, open_pos, lits), m.group("name")))
    return spans


CALL_RE = re.compile(r"(?<![\w.>])(?:::)?(?:std::)?(?:filesystem::|fs::)?(?P<name>" +
                     "|".join(sorted(FILE_CALLS, key=len, reverse=True)) + r")\s*\(")
MEMBER_OPEN_RE = re.compile(r"(?:\.|->)\s*(?P<name>open)\s*\(")
STREAM_RE = re.compile(r"(?<![\w])(?:std::)?(?P<name>" + "|".join(STREAM_TYPES) +
                       r")(?:\s*<[^;{}()]*>)?\s*(?:\w+\s*)?[({]")
BOARDPATH_RE = re.compile(r"(?<![\w.])(?:::)?(?:platform::)?(?P<name>BoardPath)\s*\(")
DEFINE_RE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)[ \t]+(.*)$", re.M)
GLOBAL_NAME_RE = re.compile(r"^(?:k[A-Z]\w*|[A-Z][A-Z0-9_]*|[gs]_\w+)$")
ASSIGN_RE = re.compile(r"(?<![\w.>:])(?P<name>[A-Za-z_]\w*)\s*(?:\[[^\]]*\]\s*)?(?P<op>=(?!=)|\{|\()")


def prev_token(code, pos):
    i = pos - 1
    while i >= 0 and code[i] in " \t\r\n":
        i -= 1
    if i < 0:
        return ""
    if code[i].isalnum() or code[i] == "_":
        j = i
        while j >= 0 and (code[j].isalnum() or code[j] == "_"):
            j -= 1
        return code[j + 1:i + 1]
    return code[i]


class Scanner:
    def __init__(self, global_names=None):
        self.global_names = dict(global_names or {})

    def analyse(self, text):
        code = strip_comments(text)
        lits = literals(code)
        mapped = self.mask(len(code), [(s, e) for s, e, _ in spans_of_calls(code, lits, BOARDPATH_RE)])
        calls = (spans_of_calls(code, lits, CALL_RE) + spans_of_calls(code, lits, MEMBER_OPEN_RE) +
                 spans_of_calls(code, lits, STREAM_RE))
        return code, lits, mapped, calls

    @staticmethod
    def is_mapped(pos, mapped):
        return mapped[pos] != 0 if isinstance(mapped, bytearray) else any(s < pos < e for s, e in mapped)

    @staticmethod
    def mask(length, spans):
        """A byte per position of the text: 1 inside one of the spans."""
        marks = bytearray(length + 1)
        for s, e in spans:
            marks[s + 1:e] = b"\x01" * max(0, e - s - 1)
        return marks

    def bindings(self, code, lits, mapped, calls, local):
        """Events (position, name, bound) of names that take a board path."""
        events = []
        in_call = self.mask(len(code), [(s, e) for s, e, _ in calls])
        seen = set()

        board_lits = [(s, e, v) for s, e, v in lits if is_board_literal(v) and not self.is_mapped(s, mapped)]
        board_starts = [s for s, _, _ in board_lits]

        def expr_is_board(start, end, names_at):
            i = bisect.bisect_left(board_starts, start)
            if i < len(board_starts) and board_starts[i] < end:
                return True
            for name in names_at:
                for m in re.finditer(r"(?<![\w.])" + re.escape(name) + r"\b", code[start:end]):
                    pos = start + m.start()
                    if not in_literal(pos, lits) and not self.is_mapped(pos, mapped):
                        return True
            return False

        for m in DEFINE_RE.finditer(code):
            start = m.start(2)
            if expr_is_board(start, m.end(2), list(self.global_names)):
                events.append((m.start(), m.group(1), True))
                seen.add(m.group(1))
        for m in ASSIGN_RE.finditer(code):
            name, op = m.group("name"), m.group("op")
            if in_literal(m.start(), lits) or name in KEYWORDS or name == "BoardPath":
                continue
            if op in "({":
                # Only a declaration (type before the name) or a member
                # initialiser binds; everything else is a call.
                before = prev_token(code, m.start())
                declaration = before and (before[0].isalpha() or before[0] == "_" or before in "*&>") \
                    and before not in KEYWORDS
                member = before in (":", ",") and name.startswith("m_")
                if not (declaration or member) or name in FILE_CALLS or name in STREAM_TYPES:
                    continue
                end = matching_close(code, m.end() - 1, lits)
            else:
                end = self.statement_end(code, m.end(), lits)
            if in_call[m.start()]:
                continue  # a stream declared on a path is a file operation itself
            known = list(self.global_names) + list(seen) + list(local)
            bound = expr_is_board(m.end(), end, known)
            if bound or name in seen:
                events.append((m.start(), name, bound))
                seen.add(name)
        return events

    @staticmethod
    def statement_end(code, pos, lits):
        depth = 0
        i = pos
        lit_starts = {s: e for s, e, _ in lits}
        while i < len(code):
            if i in lit_starts:
                i = lit_starts[i]
                continue
            c = code[i]
            if c in "({[":
                depth += 1
            elif c in ")}]":
                if depth == 0:
                    return i
                depth -= 1
            elif c == ";" and depth == 0:
                return i
            elif c == "," and depth == 0:
                return i
            i += 1
        return len(code)

    def header_names(self, text):
        """Names that a header binds for every file that includes it: macros
        and constants (kName, NAME, g_name, s_name); other names in a header
        (a default argument, a local of an inline function) stay its own."""
        code, lits, mapped, calls = self.analyse(text)
        macros = {m.group(1) for m in DEFINE_RE.finditer(code)}
        return {name for _, name, bound in self.bindings(code, lits, mapped, calls, {})
                if bound and (name in macros or GLOBAL_NAME_RE.match(name))}

    def findings(self, text):
        """(line, message) of every unmapped board path in a file operation."""
        code, lits, mapped, calls = self.analyse(text)
        events = sorted(self.bindings(code, lits, mapped, calls, {}))
        lines = text.split("\n")
        line_starts = [0]
        for line in lines:
            line_starts.append(line_starts[-1] + len(line) + 1)

        def line_of(pos):
            lo, hi = 0, len(line_starts) - 1
            while lo < hi - 1:
                mid = (lo + hi) // 2
                if line_starts[mid] <= pos:
                    lo = mid
                else:
                    hi = mid
            return lo + 1

        def bound_at(name, pos):
            state = name in self.global_names
            for epos, ename, ebound in events:
                if epos >= pos:
                    break
                if ename == name:
                    state = ebound
            return state

        names = set(self.global_names) | {n for _, n, b in events if b}
        found = {}
        for start, end, call in calls:
            for s, e, value in lits:
                if start < s < end and is_board_literal(value) and not self.is_mapped(s, mapped):
                    found.setdefault(line_of(s), 'board path "%s" reaches %s without platform::BoardPath' %
                                     (value, call))
            for name in names:
                for m in re.finditer(r"(?<![\w.])" + re.escape(name) + r"\b", code[start + 1:end]):
                    pos = start + 1 + m.start()
                    if in_literal(pos, lits) or self.is_mapped(pos, mapped) or not bound_at(name, pos):
                        continue
                    found.setdefault(line_of(pos), '"%s" holds a board path and reaches %s without '
                                     'platform::BoardPath' % (name, call))
        return sorted((line, msg) for line, msg in found.items() if SUPPRESS not in lines[line - 1])


def source_files(root):
    for top in DEFAULT_DIRS:
        base = os.path.join(root, top)
        for dirpath, dirnames, filenames in os.walk(base):
            rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
            if any(rel == x or rel.startswith(x + "/") for x in EXCLUDED_DIRS):
                dirnames[:] = []
                continue
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(dirpath, name)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def lint_tree(root):
    files = list(source_files(root))
    scanner = Scanner()
    names = set()
    for path in files:
        if path.endswith(HEADER_SUFFIXES):
            names |= scanner.header_names(read(path))
    scanner = Scanner({n: True for n in names})
    problems = 0
    for path in files:
        for line, message in scanner.findings(read(path)):
            print("%s:%d: %s" % (os.path.relpath(path, root), line, message))
            problems += 1
    print("board path lint: %d files, %d findings" % (len(files), problems))
    return 1 if problems else 0


def self_check(path):
    text = read(path)
    expected = {i + 1 for i, line in enumerate(text.split("\n")) if "// BAD" in line}
    reported = {line for line, _ in Scanner().findings(text)}
    ok = True
    for line in sorted(expected - reported):
        print("%s:%d: planted bad use was not caught" % (path, line))
        ok = False
    for line in sorted(reported - expected):
        print("%s:%d: reported, but this use is fine" % (path, line))
        ok = False
    if not expected:
        print("%s: no planted bad use (// BAD) to check against" % path)
        ok = False
    print("board path lint self-check: %d planted, %d caught, %s" %
          (len(expected), len(expected & reported), "ok" if ok else "FAILED"))
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--self-check", metavar="FILE")
    args = parser.parse_args()
    if args.self_check:
        return self_check(args.self_check)
    return lint_tree(os.path.abspath(args.root))


if __name__ == "__main__":
    sys.exit(main())
