"""The check every kit's calls go through: each declaration against the
build's export list (.def) and header."""


def check(exports, header, declarations, optional=(), build="this build"):
    """The faults found, as text; none when the declarations fit. Every
    export must be declared, but those of `optional`, which are checked only
    where the kit declares them; `build` names the build's files for a call
    the kit declares that the build does not have."""
    faults = []
    seen = {}
    for declaration in declarations:
        where = "%s %s" % (declaration.where, declaration.name)
        if declaration.name in seen:
            faults.append("%s: declared twice" % where)
        seen[declaration.name] = declaration
        if declaration.name not in exports:
            faults.append("%s: no such call in %s" % (where, build))
            continue
        faults += call_faults(where, declaration, header[declaration.name], exports[declaration.name])
    for name in exports:
        if name not in seen and name not in optional:
            faults.append("%s: no declaration" % name)
    return faults


def call_faults(where, declaration, c, removed):
    """One declaration against the header's call `c`, whose arguments the DLL
    removes `removed` bytes of."""
    faults = []
    size = sum(p.size for p in declaration.params)
    if size != removed:
        faults.append("%s: arguments take %d bytes, the DLL removes %d (@%d)" % (where, size, removed, removed))
    if len(declaration.params) != len(c.params):
        faults.append("%s: %d arguments, the call takes %d" % (where, len(declaration.params), len(c.params)))
    if not declaration.stdcall:
        faults.append("%s: not stdcall, ANSI and exactly spelled" % where)
    if declaration.returns_value != c.returns_value:
        faults.append("%s: %s a result, the call %s" % (
            where, "gives" if declaration.returns_value else "has no",
            "gives one" if c.returns_value else "gives none"))
    for index, (mine, theirs) in enumerate(zip(declaration.params, c.params)):
        what = "%s: argument %d (%s)" % (where, index + 1, mine.text)
        if mine.pointer != theirs.pointer:
            faults.append("%s passes %s, the call takes %s (%s)" % (
                what, "an address" if mine.pointer else "a value",
                "an address" if theirs.pointer else "a value", theirs.text))
        elif mine.pointer and None not in (mine.element, theirs.element) and mine.element != theirs.element:
            faults.append("%s points at items of %d bytes, the call's of %d (%s)" % (
                what, mine.element, theirs.element, theirs.text))
        if None not in (mine.fields, theirs.fields) and mine.fields != theirs.fields:
            faults.append("%s is a record of %d fields, the call's has %d (%s)" % (
                what, mine.fields, theirs.fields, theirs.text))
    return faults
