#!/usr/bin/env python3
"""Lists every public store operation that does not answer VStoreResult.

What counts as an operation: a public member function of a class, or a free
function, declared in src/store/*.h, whose definition reaches the database:
its body names a database type or statement (VDB, VDBStatement,
VDBTransaction, VDBConnection, VIntQuery, ExecScalarInt, MyDBException,
m_db), or calls a function of src/store that does (by name, to a fixed
point). Constructors, destructors and operators are not operations. A
function that takes a VDBConnection* or VDBTransaction& runs inside a
transaction its caller owns and throws to it; the caller answers for it, so
it is not an operation of its own.

An operation answers VStoreResult, or a type declared in src/store that
carries one (a member of type VStoreResult). ALLOWED lists the few that
reach the database but may answer something else, each with its reason.
PENDING lists operations not yet converted; it is empty, and an operation
on neither list fails the test.

The rule follows calls inside a class (and inside a file's free functions),
not calls through another object: an operation that only delegates to
another store's operation is judged by that one.

Run: store_results.py <src/store>; exits 1 and lists the offenders, or 0.
"""
import os
import re
import sys

ALLOWED = {
    # The activity protocol's rows are best-effort: a row that cannot be
    # written is reported to the handler given, and the action it records
    # goes on; no caller has anything to answer.
    "VActivityProtocol::Record": "best-effort row, reported to the handler",
    "VActivityProtocol::Commit": "best-effort row after the change, reported to the handler",
    # Statement helpers of the stores: they throw MyDBException to the
    # operation that calls them, which answers the result.
    "VIntQuery::ReadAll": "statement helper, throws to its operation",
    "VIntQuery::ReadFirst": "statement helper, throws to its operation",
}

# Not converted yet: none are left, and none may join.
PENDING = set()

DB_TOKENS = re.compile(
    r"\b(VDB|VDBStatement|VDBTransaction|VDBConnection|VDBStatementCache|VIntQuery|ExecScalarInt|"
    r"MyDBException|m_db|VStoreTransaction)\b")
IN_CALLER_TX = re.compile(r"\b(VDBConnection\s*\*|VDBTransaction\s*&|VStoreTransaction\s*&)")
CARRIER_MEMBER = re.compile(r"\bVStoreResult\s+\w+\s*(?:[;={])")


def strip(text):
    """Comments, string and character literals blanked; lengths kept."""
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
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i)
            j = end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def match_brace(text, i):
    """Index just past the brace block that opens at text[i]."""
    depth = 0
    for j in range(i, len(text)):
        if text[j] == "{":
            depth += 1
        elif text[j] == "}":
            depth -= 1
            if depth == 0:
                return j + 1
    return len(text)


def split_signature(sig):
    """(return type, qualified name, parameters) of a function head, or None."""
    sig = re.sub(r"\[\[[^\]]*\]\]", " ", sig)
    sig = re.sub(r"\btemplate\s*<[^{;]*?>\s*(?=\w)", " ", sig)
    paren = sig.find("(")
    if paren < 0:
        return None
    head = sig[:paren].strip()
    m = re.search(r"((?:[\w~]+\s*::\s*)*(?:operator\s*\S+|~?\w+))$", head)
    if not m:
        return None
    name = re.sub(r"\s+", "", m.group(1))
    ret = head[:m.start()].strip()
    depth, close = 0, -1
    for j in range(paren, len(sig)):
        depth += {"(": 1, ")": -1}.get(sig[j], 0)
        if depth == 0:
            close = j
            break
    return ret, name, sig[paren + 1:close], sig[close + 1:]


def definitions(text):
    """Yields (qualified name, parameters, body) of every function body."""
    i, start = 0, 0
    while i < len(text):
        c = text[i]
        if c in ";}":
            start = i + 1
        elif c == "{":
            sig = text[start:i]
            end = match_brace(text, i)
            if re.match(r"\s*(namespace|extern)\b", sig) or not re.search(r"\)", sig):
                if re.match(r"\s*(namespace|extern)\b", sig) or re.search(r"\b(class|struct)\b", sig):
                    for d in definitions(text[i + 1:end - 1]):
                        yield d if not re.search(r"\b(class|struct)\s+(\w+)", sig) else \
                            (re.search(r"\b(class|struct)\s+(\w+)", sig).group(2) + "::" + d[0], d[1], d[2])
                start = i = end
                continue
            parts = split_signature(sig.split("=")[0] if "operator" not in sig else sig)
            if parts and not re.search(r"\b(if|for|while|switch|catch)\s*$", sig[:sig.find("(")]):
                yield parts[1], parts[2], text[i:end]
            start = i = end
            continue
        i += 1


def public_declarations(text):
    """Yields (class or '', return type, name, parameters, const) of each public declaration."""
    def walk(body, owner, access):
        i, start = 0, 0
        while i < len(body):
            c = body[i]
            if c == ";":
                yield from declare(body[start:i], owner, access)
                start = i + 1
            elif c == "{":
                sig = body[start:i]
                end = match_brace(body, i)
                cls = re.search(r"\b(class|struct)\s+(?:\[\[\w+\]\]\s*)?(\w+)[^()]*$", sig)
                if re.match(r"\s*namespace\b", sig):
                    yield from walk(body[i + 1:end - 1], owner, access)
                elif cls and "(" not in sig:
                    inner_access = "public" if cls.group(1) == "struct" else "private"
                    if access == "public":
                        yield from walk(body[i + 1:end - 1], cls.group(2), inner_access)
                elif "(" in sig and "=" not in sig.split("(")[0]:
                    yield from declare(sig, owner, access)
                start = i = end
                if i < len(body) and body[i] == ";":
                    start = i = i + 1
                continue
            elif c == ":" and owner:
                label = re.search(r"\b(public|private|protected)\s*$", body[start:i])
                if label and body[i:i + 2] != "::":
                    access = label.group(1)
                    start = i + 1
            i += 1

    def declare(sig, owner, access):
        sig = sig.strip()
        if access != "public" or "(" not in sig or re.match(r"(using|friend|typedef|static_assert|#)", sig):
            return
        parts = split_signature(sig)
        if not parts:
            return
        ret, name, params, tail = parts
        if name.startswith("~") or "operator" in name or name == owner or not ret \
                or re.search(r"=\s*(delete|default)", tail):
            return
        ret = re.sub(r"\b(static|virtual|inline|constexpr|explicit|extern)\b", "", ret).strip()
        yield owner, " ".join(ret.split()), name, params, bool(re.search(r"\bconst\b", tail))

    yield from walk(text, "", "public")


def main(store):
    headers, sources = {}, {}
    for file in sorted(os.listdir(store)):
        path = os.path.join(store, file)
        if file.endswith(".h"):
            headers[file] = strip(open(path, encoding="utf-8").read())
        elif file.endswith(".cpp"):
            sources[file] = strip(open(path, encoding="utf-8").read())

    # Every function body of the store by qualified name; an unqualified call
    # inside a class's function is taken as a call of the same class.
    bodies = []
    for file, text in list(sources.items()) + list(headers.items()):
        for qualified, params, body in definitions(text):
            bodies.append((qualified, params, body))
    touching = {q for q, _, body in bodies if DB_TOKENS.search(body)}
    while True:
        grown = set()
        for q, _, body in bodies:
            owner = q.rsplit("::", 1)[0] if "::" in q else ""
            if q in touching:
                continue
            for t in touching:
                if (t.rsplit("::", 1)[0] if "::" in t else "") == owner and \
                        re.search(r"(?<![.>:\w])" + t.split("::")[-1] + r"\s*\(", body):
                    grown.add(q)
                    break
        if not grown:
            break
        touching |= grown

    carriers = {"VStoreResult"}
    for text in headers.values():
        for m in re.finditer(r"\b(?:class|struct)\s+(?:\[\[\w+\]\]\s*)?(\w+)[^;{()]*\{", text):
            if CARRIER_MEMBER.search(text[m.end():match_brace(text, m.end() - 1)]):
                carriers.add(m.group(1))

    offenders, pending = [], set()
    for file, text in headers.items():
        for owner, ret, name, params, _ in public_declarations(text):
            qualified = f"{owner}::{name}" if owner else name
            reaches = qualified in touching or any(q.endswith("::" + qualified) for q in touching)
            if not reaches or IN_CALLER_TX.search(params):
                continue
            answer = re.sub(r"\b(const|std::optional)\b|[&*<>]", " ", ret).split()
            if any(word in carriers for word in answer) or qualified in ALLOWED:
                continue
            if qualified in PENDING:
                pending.add(qualified)
                continue
            offenders.append(f"{file}: {ret} {qualified}({' '.join(params.split())})")

    for name in sorted(PENDING - pending):
        print(f"note: {name} is converted or gone: strike it from PENDING")
    print(f"{len(pending)} store operation(s) still pending conversion")
    for line in offenders:
        print(line)
    if offenders:
        print(f"{len(offenders)} store operation(s) answer something other than VStoreResult")
        return 1
    return 0


SELF_TEST_HEADER = """
#pragma once
class VThing {
 public:
  explicit VThing(VDB& db) : m_db(db) {}
  VStoreResult Good(int32_t id);          // answers the result
  bool Bad(int32_t id);                   // runs SQL, answers bool
  bool Indirect();                        // reaches SQL through Helper
  void Inline() { VDBStatement st(m_db.GetConnection()); }
  struct Carried { VStoreResult result; int value = 0; };
  Carried Counted();                      // a type carrying a result
  int Size() const { return m_size; }     // in memory
  static long WriteOn(VDBConnection* connection);  // the caller's transaction
 private:
  bool Helper();
  VDB& m_db;
  int m_size = 0;
};
bool FreeBad(VDB& db);
"""
SELF_TEST_SOURCE = """
// VDBStatement in a comment and "VDBStatement" in a string do not count.
VStoreResult VThing::Good(int32_t id) { VDBStatement st(m_db.GetConnection()); return {}; }
bool VThing::Bad(int32_t id) {
  try { VDBStatement st(m_db.GetConnection()); } catch (const MyDBException&) { return false; }
  return true;
}
bool VThing::Helper() { VDBStatement st(m_db.GetConnection()); return true; }
bool VThing::Indirect() { return Helper(); }
VThing::Carried VThing::Counted() { VDBStatement st(m_db.GetConnection()); return {}; }
long VThing::WriteOn(VDBConnection* connection) { VDBStatement st(connection); return 0; }
bool FreeBad(VDB& db) { const char* s = "x"; VDBStatement st(db.GetConnection()); return true; }
"""


def self_test():
    """The rule on a small store of its own: the wrong answers are found, the rest pass."""
    import io
    import tempfile
    from contextlib import redirect_stdout
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "VThing.h"), "w", encoding="utf-8") as f:
            f.write(SELF_TEST_HEADER)
        with open(os.path.join(folder, "VThing.cpp"), "w", encoding="utf-8") as f:
            f.write(SELF_TEST_SOURCE)
        out = io.StringIO()
        with redirect_stdout(out):
            code = main(folder)
    found = sorted(re.findall(r"(\w+(?:::\w+)?)\(", line)[0] for line in out.getvalue().splitlines()
                   if line.startswith("VThing.h:"))
    expected = ["FreeBad", "VThing::Bad", "VThing::Indirect", "VThing::Inline"]
    if code != 1 or found != expected:
        print(f"self-test: found {found}, expected {expected}\n{out.getvalue()}")
        return 1
    return 0


if __name__ == "__main__":
    if self_test() != 0:
        sys.exit(2)
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src/store"))
