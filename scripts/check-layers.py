#!/usr/bin/env python3
"""The layering check of the programs' own code, called by scripts/lint.sh.

Fails (status 1) on:
  (a) a mutable variable that lives for the whole process in packer/: one at
      namespace scope, a static data member, or a function-local static
      (constexpr, const and constinit const ones are fine). packer/main.cpp
      may hold such variables (the run starts there); in packer/platform/ a
      declaration whose line carries `// process-wide: <why>` is excepted
      (what a signal handler must reach).
  (b) a POSIX type or errno name (errno, ssize_t, off_t, mode_t, pid_t,
      STDOUT_FILENO, struct stat, sigset_t, the E* error constants ...) in
      packer/ or compressor/ outside the system layers: packer/platform/, and
      tosk's file layer, which is compressor/files.*, compressor/stream.*,
      compressor/dosname.* (its case-blind lookup of names) and
      compressor/console.* (its standard output and error).

  check-layers.py [--report] [--known LIST] [ROOT]

ROOT is the tree's top (default: the current directory). --report (or
LAYER_CHECK=report in the environment) prints the findings and their count
and ends with status 0; --enforce overrides the environment.

--known LIST names the findings still waiting for their move, one a line as
the check prints them but without the line number ("path: what: source
line"; # begins a comment). Those are counted apart and pass; any other
finding fails, and so does a listed one the tree no longer has (take it off
the list), so that the list only ever gets shorter.
"""
import collections
import os
import re
import sys

TOSK_FILE_LAYER = ("compressor/files.", "compressor/stream.", "compressor/dosname.",
                   "compressor/console.")
PROCESS_WIDE_TAG = "// process-wide:"

POSIX_NAMES = (
    r"errno|ssize_t|off_t|off64_t|mode_t|pid_t|uid_t|gid_t|dev_t|ino_t|nlink_t|"
    r"sigset_t|siginfo_t|DIR|STDIN_FILENO|STDOUT_FILENO|STDERR_FILENO|"
    r"E2BIG|EACCES|EAGAIN|EBADF|EBUSY|ECHILD|EDQUOT|EEXIST|EFAULT|EFBIG|EINTR|"
    r"EINVAL|EIO|EISDIR|ELOOP|EMFILE|EMLINK|ENAMETOOLONG|ENFILE|ENODEV|ENOENT|"
    r"ENOEXEC|ENOMEM|ENOSPC|ENOSYS|ENOTDIR|ENOTEMPTY|ENOTSUP|ENXIO|EOPNOTSUPP|"
    r"EOVERFLOW|EPERM|EPIPE|EROFS|ESPIPE|ESRCH|ESTALE|ETXTBSY|EWOULDBLOCK|EXDEV")
POSIX_RE = re.compile(r"\b(?:" + POSIX_NAMES + r")\b|\bstruct\s+stat\b")


def strip_code(text):
    """The text with comments, string and character literals blanked out
    (newlines kept, so that offsets keep their line numbers)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not
                                                          (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c)
            i = j
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):  # a preprocessor line
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != "\\":
                    break
                j = k + 1
            out.append(re.sub(r"[^\n]", " ", text[i:k]))
            i = k
        else:
            out.append(c)
            i += 1
    return "".join(out)


def is_mutable_declaration(statement, in_block=False):
    """Whether a declaration statement (initializer braces collapsed to {})
    declares a variable that can be changed. In a block a static with
    parentheses is a variable made by its constructor: a function declared
    there is never static."""
    s = " ".join(statement.split())
    s = re.sub(r"^(template\s*<[^;{]*?>\s*)+", "", s)
    s = re.sub(r"\[\[[^\]]*\]\]\s*", "", s)
    if not s or re.match(r"(using|typedef|static_assert|friend|namespace|return|public|private|"
                         r"protected|case|default|goto|break|continue)\b", s):
        return False
    if re.match(r"(struct|class|union|enum)\b", s):
        # A type's definition or declaration; a variable only when a
        # declarator follows its body.
        if "{}" not in s:
            return False
        s = s[s.index("{}") + 2:].strip()
        if not s:
            return False
    declarator = re.split(r"=|\{", s, maxsplit=1)[0]
    if re.match(r"extern\b", s) and "=" not in s:
        return False  # a declaration; the definition is where it is checked
    if "operator" in declarator.split():
        return False
    function_pointer = re.search(r"\(\s*\*\s*(const\s+)?[A-Za-z_]\w*\s*\)\s*\(", declarator)
    if function_pointer:
        return not function_pointer.group(1)
    if in_block and "(" in declarator:
        declarator = declarator[:declarator.index("(")]
    if "(" in declarator:
        return False  # a function's declaration
    if "constexpr" in declarator.split() or re.search(r"\bconstexpr\b", declarator):
        return False
    if not re.search(r"[A-Za-z_]\w*\s*(\[[^\]]*\]\s*)*$", declarator.strip()):
        return False
    star = declarator.rfind("*")
    qualified = declarator[star + 1:] if star >= 0 else declarator
    return not re.search(r"\bconst\b", qualified)


class Scanner:
    """Walks a file's braces, telling namespace, class, function and
    initializer scopes apart, and collects the declarations that hold
    process-wide mutable state."""

    def __init__(self, code):
        self.code = code
        self.findings = []  # each statement's first and last offset

    def classify_brace(self, pending, scope):
        p = " ".join(pending.split())
        if scope == "function":
            # A static's initializer; any other brace is a block of the body.
            if re.match(r"(static|thread_local)\b", p) and "(" not in p.split("=")[0]:
                return "init"
            return "function"
        if re.search(r"(^|\s)namespace\b", p) or re.match(r'extern\s*""$', p):
            return "namespace"
        if p.endswith("=") or p.count("(") > p.count(")"):
            return "init"  # a value in an expression or an argument list
        body = re.sub(r"^(template\s*<[^{]*?>\s*)+", "", p)
        if (re.match(r"(struct|class|union|enum)\b", body) and "(" not in body and "=" not in body
                and "}" not in body):
            return "class"
        if re.search(r"\)\s*(const\s*)?(noexcept\s*)?:[^:].*[A-Za-z_0-9>]$", p):
            return "init"  # a member's initializer in a constructor's list
        if "(" in p and not re.search(r"(^|[^=!<>])=($|[^=])", p.split("(")[0]):
            return "function"
        return "init"

    def scan(self):
        # Each open brace: [kind, the statement before it, its start].
        stack = [["namespace", "", 0]]
        pending = ""
        start = 0
        for i, c in enumerate(self.code):
            scope = stack[-1][0]
            if scope in ("init", "skip"):
                # What an initializer holds is no statement of its own.
                if c == "{":
                    stack.append(["skip", "", 0])
                elif c == "}":
                    closed = stack.pop()
                    if closed[0] == "init":
                        pending, start = closed[1] + "}", closed[2]
                continue
            if c == "{":
                kind = self.classify_brace(pending, scope)
                if kind in ("class", "init"):
                    stack.append([kind, pending + "{", start])
                else:
                    stack.append([kind, "", 0])
                pending = ""
                continue
            if c == "}":
                closed = stack.pop() if len(stack) > 1 else ["namespace", "", 0]
                pending, start = (closed[1] + "}", closed[2]) if closed[0] == "class" else ("", 0)
                continue
            if c == ";":
                self.check_statement(pending, start, i, scope)
                pending = ""
                continue
            if not pending.strip() and not c.isspace():
                start = i
            pending += c

    def check_statement(self, statement, start, end, scope):
        s = " ".join(statement.split())
        if scope == "namespace":
            if is_mutable_declaration(s):
                self.findings.append((start, end))
        elif scope in ("function", "class"):
            m = re.match(r"((inline|static|thread_local)\s+)+", s)
            if m and re.search(r"\b(static|thread_local)\b", m.group(0)) and is_mutable_declaration(
                    s[m.end():] if "const" not in m.group(0) else s, scope == "function"):
                self.findings.append((start, end))


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def check_file(root, path, findings):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        text = f.read()
    code = strip_code(text)
    lines = text.split("\n")
    if path.startswith("packer/") and path != "packer/main.cpp":
        scanner = Scanner(code)
        scanner.scan()
        for start, end in sorted(scanner.findings):
            first, last = line_of(code, start), line_of(code, end)
            tagged = any(PROCESS_WIDE_TAG in lines[k - 1] for k in range(first, last + 1))
            if tagged and path.startswith("packer/platform/"):
                continue
            findings.append("%s:%d: process-wide mutable variable: %s" %
                            (path, first, lines[first - 1].strip()))
    system_layer = path.startswith("packer/platform/") or path.startswith(TOSK_FILE_LAYER)
    if not system_layer:
        for number, line in enumerate(code.split("\n"), 1):
            m = POSIX_RE.search(line)
            if m:
                findings.append("%s:%d: POSIX name %s outside the system layers: %s" %
                                (path, number, m.group(0), lines[number - 1].strip()))


def program_files(root):
    for top in ("packer", "compressor"):
        for directory, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith((".cpp", ".h")):
                    yield os.path.relpath(os.path.join(directory, name), root)


def without_line_number(finding):
    return re.sub(r"^([^:]+):\d+: ", r"\1: ", finding)


def read_known(path):
    known = collections.Counter()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                known[line] += 1
    return known


def main(argv):
    report = os.environ.get("LAYER_CHECK") == "report"
    known_path = None
    args = []
    it = iter(argv[1:])
    for arg in it:
        if arg == "--report":
            report = True
        elif arg == "--enforce":
            report = False
        elif arg == "--known":
            known_path = next(it, None)
            if known_path is None:
                print("check-layers: --known needs a file", file=sys.stderr)
                return 2
        else:
            args.append(arg)
    root = args[0] if args else "."
    findings = []
    for path in sorted(program_files(root)):
        check_file(root, path, findings)
    known = read_known(known_path) if known_path else collections.Counter()
    waiting = 0
    failing = []
    for line in findings:
        key = without_line_number(line)
        if known[key] > 0:
            known[key] -= 1
            waiting += 1
        else:
            failing.append(line)
    for line in failing:
        print(line)
    stale = sorted(key for key, left in known.items() for _ in range(left))
    for key in stale:
        print("%s: listed in %s but no longer found: take it off the list" % (key, known_path))
    if known_path:
        print("check-layers: %d listed finding%s still waiting in %s" %
              (waiting, "" if waiting == 1 else "s", known_path))
    bad = len(failing) + len(stale)
    print("check-layers: %d finding%s" % (bad, "" if bad == 1 else "s"))
    return 0 if report or not bad else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
