#!/usr/bin/env python3
"""Checks the layering of the native code.

Every `#include "..."` in framework/, manifest/ and src/ must name a file of the
same module or of a module below it (the table below, read with its transitive
closure), and the module's CMake target must link a target of the module it
includes. tests/, bench/, fuzz/ and tools/ stand outside the layers: they may
include anything, and nothing layered may include them.

Namespaces follow folders: framework/X and src/X are tavu::X (framework/core is
tavu itself, src's own files tavu::program). A layered file opens its module's
namespace or one nested in it; besides, it may reopen the namespace of a module
it may include (forward declarations, the backend's definitions of what the
application interfaces declare) and tavu::generated (tables the build writes).

Prints every offending file and line; exits 1 if there is one.
"""
import os
import re
import sys

# module -> the modules it may include directly (and, through them, theirs).
# Bottom to top: core and page; text; semver, runtime, os, url, assets; bridge, http, acl;
# plugins; the application interfaces; the backends; manifest; src.
ALLOWED = {
    "framework/core": [],
    "framework/text": ["framework/core"],
    "framework/page": ["framework/core"],
    "framework/semver": ["framework/core"],
    "framework/runtime": ["framework/core"],
    "framework/os": ["framework/text"],
    "framework/url": ["framework/text"],
    "framework/assets": ["framework/text"],
    "framework/bridge": ["framework/runtime", "framework/text"],
    "framework/http": ["framework/runtime", "framework/os", "framework/url"],
    "framework/acl": ["framework/bridge"],
    "framework/plugins": ["framework/acl", "framework/bridge", "framework/os"],
    "framework/plugins/http_fetch": ["framework/plugins", "framework/http"],
    "framework/plugins/updater": ["framework/plugins", "framework/http", "framework/semver"],
    "framework/app": ["framework/plugins", "framework/assets", "framework/semver"],
    "framework/gtk": ["framework/app", "framework/page"],
    "framework/headless": ["framework/bridge", "framework/os"],
    "manifest": ["framework/app", "framework/url"],
    "src/engine_errors": ["framework/text"],
    "src/win": ["framework/bridge"],
    "src/docfetch": ["framework/http"],
    "src/downloads": ["framework/bridge", "framework/http", "manifest"],
    "src/viewer": ["framework/bridge", "framework/url"],
    "src/local_data": ["src/win", "framework/os"],
    "src": ["framework/app", "framework/page", "framework/plugins/http_fetch",
            "framework/plugins/updater", "manifest", "src/engine_errors", "src/win",
            "src/docfetch", "src/downloads", "src/viewer", "src/local_data"],
}
LAYERED_ROOTS = ["framework", "manifest", "src"]
OUTSIDE = ["tests", "bench", "fuzz", "tools"]
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".c", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
NAMESPACE = re.compile(r'^namespace\s+(tavu(?:::\w+)*)\s*\{')
GENERATED_NAMESPACE = "tavu::generated"


def namespace_of(module):
    if module == "framework/core":
        return "tavu"
    if module == "src":
        return "tavu::program"
    parts = module.split("/")
    return "::".join(["tavu"] + parts[1:] if parts[0] in ("framework", "src") else ["tavu"] + parts)


def is_own(name, own):
    """The module's namespace or one nested in it; nothing nests in core's tavu
    but the other modules' namespaces."""
    return name == own or (own != "tavu" and name.startswith(own + "::"))


def module_of(path):
    best = None
    for m in ALLOWED:
        if (path == m or path.startswith(m + "/")) and (best is None or len(m) > len(best)):
            best = m
    return best


def closure(module, seen=None):
    seen = set() if seen is None else seen
    for d in ALLOWED[module]:
        if d not in seen:
            seen.add(d)
            closure(d, seen)
    return seen


def cycle():
    state = {}

    def visit(m, stack):
        state[m] = 1
        for d in ALLOWED[m]:
            if state.get(d) == 1:
                return stack + [m, d]
            if d not in state:
                found = visit(d, stack + [m])
                if found:
                    return found
        state[m] = 2
        return None

    for m in ALLOWED:
        if m not in state:
            found = visit(m, [])
            if found:
                return found
    return None


def cmake_targets(root, module):
    """The targets a module's CMakeLists.txt defines, and the tavu_ targets they link."""
    path = os.path.join(root, module, "CMakeLists.txt")
    if not os.path.exists(path):
        return set(), set()
    text = re.sub(r"#[^\n]*", "", open(path, encoding="utf-8").read())
    defined = set(re.findall(r"add_library\(\s*([\w-]+)", text))
    linked = set()
    for body in re.findall(r"target_link_libraries\(([^)]*)\)", text):
        linked.update(t for t in body.split()[1:] if t.startswith("tavu_"))
    return defined, linked


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    loop = cycle()
    if loop:
        problems.append("the allowed edges form a cycle: " + " -> ".join(loop))
    for m in ALLOWED:
        if not os.path.isdir(os.path.join(root, m)):
            problems.append(f"{m}: listed module has no folder")
    targets = {m: cmake_targets(root, m) for m in ALLOWED}

    for top in LAYERED_ROOTS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                module = module_of(rel)
                if module is None:
                    problems.append(f"{rel}: not in any module of the layer table")
                    continue
                allowed = closure(module) | {module}
                own = namespace_of(module)
                # Names of tavu itself are core's; no other module adds to them.
                below = {namespace_of(m) for m in allowed - {module}} - {"tavu"} | {GENERATED_NAMESPACE}
                opened = []
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        ns = NAMESPACE.match(line)
                        if ns:
                            opened.append((number, ns.group(1)))
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        inc = match.group(1)
                        beside = os.path.normpath(os.path.join(os.path.dirname(rel), inc))
                        if os.path.exists(os.path.join(root, beside)) and not os.path.exists(
                                os.path.join(root, inc)):
                            inc = beside
                        where = f"{rel}:{number}: "
                        if inc.split("/")[0] in OUTSIDE:
                            problems.append(where + f'{module} includes "{inc}" from outside the layers')
                            continue
                        target = module_of(inc)
                        if target is None:
                            problems.append(where + f'"{inc}" is in no module of the layer table')
                        elif target not in allowed:
                            problems.append(where + f'{module} may not include {target} ("{inc}")')
                        elif target != module:
                            defined, linked = targets[module]
                            wanted, _ = targets[target]
                            if defined and wanted and not (linked & wanted):
                                problems.append(where + f"{module}'s target does not link "
                                                f"{' or '.join(sorted(wanted))} for \"{inc}\"")
                for number, name in opened:
                    if not is_own(name, own) and name not in below:
                        problems.append(f"{rel}:{number}: {module} opens namespace {name}; "
                                        f"its own is {own}")
                named = [(number, name) for number, name in opened if name != GENERATED_NAMESPACE]
                if named and not any(is_own(name, own) for _, name in named):
                    problems.append(f"{rel}:{named[0][0]}: {module} never opens its namespace {own}")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layering problem(s); the allowed edges are in scripts/check_layers.py")
        return 1
    print("layering: every include edge is allowed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
