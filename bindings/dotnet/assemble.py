#!/usr/bin/env python3
"""Puts Tavrix.cs together from the kit's parts in src/, one file per job, so
that a host still adds one file to its project: the heading, every part's
using directives once, then each part's comment and body in one namespace.

    assemble.py                  writes bindings/dotnet/Tavrix.cs
    assemble.py --output FILE    writes FILE instead
    assemble.py --check          fails when Tavrix.cs is not what the parts give
"""
import os
import re
import sys

KIT = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.join(KIT, "src")
SHIPPED = os.path.join(KIT, "Tavrix.cs")

# The parts in the order they appear in Tavrix.cs: the raw declarations, the
# loader and the errors, the legacy clients, then the session build. The
# first part naming a class holds its constants (the declaration checker
# reads the first body of each class).
PARTS = [
    "ThreadedNative.cs",
    "DirectNative.cs",
    "SessionRecords.cs",
    "SessionNative.cs",
    "Library.cs",
    "LibraryFormat.cs",
    "PackageFolders.cs",
    "MonoLoading.cs",
    "Errors.cs",
    "Arguments.cs",
    "PushedMessage.cs",
    "CallQueue.cs",
    "Client.cs",
    "ThreadedClient.cs",
    "DirectClient.cs",
    "SessionValues.cs",
    "Session.cs",
    "Handover.cs",
    "RuntimeSignals.cs",
    "Completion.cs",
    "StartedRequest.cs",
    "SessionStarted.cs",
    "SessionCompletions.cs",
    "SessionReceive.cs",
    "SessionBatch.cs",
    "SessionLog.cs",
    "SessionExit.cs",
]

# The session library's log goes to a TraceSource, whose calls the compiler
# keeps only where TRACE is defined: defined in the file itself, whatever the
# host's project defines.
DEFINES = ("// TRACE: the session library's log goes to a TraceSource, traced whatever the project defines.\n"
           "#define TRACE\n")

PART = re.compile(r"\A(?P<comment>(?://[^\n]*\n)+)(?P<usings>(?:using [\w.]+;\n)+)\n"
                  r"namespace Tavrix\n\{\n(?P<body>.*)\}\n\Z", re.S)


def read_part(name):
    with open(os.path.join(SOURCES, name), encoding="utf-8") as file:
        text = file.read()
    match = PART.match(text)
    if not match:
        raise ValueError("src/%s: a comment, using lines, a blank line, then namespace Tavrix { ... }" % name)
    return match.group("comment"), match.group("usings").splitlines(), match.group("body")


def assembled():
    unknown = sorted(set(name for name in os.listdir(SOURCES) if name.endswith(".cs")) - set(PARTS))
    if unknown:
        raise ValueError("src/ holds parts not listed in PARTS of assemble.py: " + ", ".join(unknown))
    with open(os.path.join(SOURCES, "heading.txt"), encoding="utf-8") as file:
        heading = file.read()
    usings, sections = set(), []
    for name in PARTS:
        comment, part_usings, body = read_part(name)
        usings.update(part_usings)
        indented = "".join("    " + line + "\n" for line in comment.splitlines())
        sections.append("    // ---- src/%s\n%s\n%s" % (name, indented, body.rstrip("\n") + "\n"))
    return (heading
            + "//\n// Put together by assemble.py from the parts in src/: change those, then run it.\n"
            + DEFINES
            + "".join(line + "\n" for line in sorted(usings, key=lambda line: line.rstrip(";")))
            + "\nnamespace Tavrix\n{\n" + "\n".join(sections) + "}\n")


def main(args):
    text = assembled()
    if args == ["--check"]:
        with open(SHIPPED, encoding="utf-8") as file:
            if file.read() != text:
                print("bindings/dotnet/Tavrix.cs is not what src/ gives: run bindings/dotnet/assemble.py",
                      file=sys.stderr)
                return 1
        print("Tavrix.cs is the parts of src/")
        return 0
    if len(args) == 2 and args[0] == "--output":
        target = args[1]
    elif not args:
        target = SHIPPED
    else:
        print("usage: assemble.py [--output FILE | --check]", file=sys.stderr)
        return 2
    with open(target, "w", encoding="utf-8") as file:
        file.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
