"""The session build's results and link states: bindings/results.json
against the header and Tavrix_ResultText, and every client kit's own copy
of the table against results.json."""
import json
import re

from .c_header import header_results, read_header_constants
from .dotnet import CSHARP_FILE, csharp_results
from .node import NODE_RECORDS, node_results
from .python import PYTHON_SESSION, python_results

RESULTS_TABLE = "bindings/results.json"
RESULT_TEXTS = "session/exports_session.cpp"

# Each client kit's copy of the table: (its key in results.json, kit, file,
# reader giving ({name: (value, error, opening error)}, {value: link state})).
RESULT_KITS = [
    ("python", "Python", PYTHON_SESSION, python_results),
    ("node", "Node.js", NODE_RECORDS, node_results),
    ("dotnet", ".NET", CSHARP_FILE, csharp_results),
]


def result_texts(text):
    """{name: text} that Tavrix_ResultText returns for each result."""
    body = re.search(r"(?s)Tavrix_ResultText\s*\([^)]*\)\s*\{(.*?)\n\}", text)
    return dict(re.findall(r'case\s+(TAVRIX_\w+):\s*return\s+"([^"]*)"\s*;', body.group(1) if body else ""))


def table_faults(listed, results, texts):
    """results.json's results against the header's and their texts."""
    faults = []
    for name, value in results.items():
        row = listed.get(name)
        if row is None:
            faults.append("%s: %s (%d) not listed" % (RESULTS_TABLE, name, value))
            continue
        if row["value"] != value:
            faults.append("%s: %s = %d, the header's is %d" % (RESULTS_TABLE, name, row["value"], value))
        if row["text"] != texts.get(name):
            faults.append("%s: %s: text %r, Tavrix_ResultText gives %r (%s)" % (
                RESULTS_TABLE, name, row["text"], texts.get(name), RESULT_TEXTS))
    faults += ["%s: %s is not a result of the header" % (RESULTS_TABLE, name)
               for name in listed if name not in results]
    faults += ["%s: %s has no text" % (RESULT_TEXTS, name) for name in results if name not in texts]
    return faults


def link_state_faults(states, links):
    faults = []
    for name, value in links.items():
        if name not in states or states[name]["value"] != value:
            faults.append("%s: %s: %s, the header's is %d" % (
                RESULTS_TABLE, name, states[name]["value"] if name in states else "not listed", value))
    faults += ["%s: %s is not a link state of the header" % (RESULTS_TABLE, name)
               for name in states if name not in links]
    return faults


def kit_faults(table, listed, key, kit, path, rows, kit_states):
    """One client kit's copy against results.json."""
    faults = []
    for name, row in listed.items():
        expected = (row["value"], row["errors"][key], row.get("opening", row["errors"])[key])
        if rows.get(name) != expected:
            faults.append("results %s: %s: %s is %s, %s has value %d, error %s, opening %s" % (
                kit, path, name, "not listed" if name not in rows else
                "value %d, error %s, opening %s" % rows[name], RESULTS_TABLE, *expected))
    faults += ["results %s: %s: %s is not in %s" % (kit, path, name, RESULTS_TABLE)
               for name in rows if name not in listed]
    wanted = {row["value"]: row[key] for row in table["link_states"]}
    if kit_states != wanted:
        faults.append("results %s: %s: link states %s, %s has %s" % (
            kit, path, kit_states, RESULTS_TABLE, wanted))
    return faults


def run_results(read_file, header_text):
    """The faults of results.json against the header and Tavrix_ResultText,
    and of every kit of RESULT_KITS against results.json."""
    try:
        table = json.loads(read_file(RESULTS_TABLE))
    except ValueError as error:
        return ["%s: %s" % (RESULTS_TABLE, error)]
    listed = {row["name"]: row for row in table["results"]}
    links = {name: value for name, value in read_header_constants(header_text).items()
             if name.startswith("TAVRIX_LINK_")}
    faults = table_faults(listed, header_results(header_text), result_texts(read_file(RESULT_TEXTS)))
    faults += link_state_faults({row["name"]: row for row in table["link_states"]}, links)
    for key, kit, path, reader in RESULT_KITS:
        try:
            rows, kit_states = reader(read_file(path))
        except ValueError as error:
            faults.append("results %s: %s: %s" % (kit, path, error))
            continue
        faults += kit_faults(table, listed, key, kit, path, rows, kit_states)
    return faults
