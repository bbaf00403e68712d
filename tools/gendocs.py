#!/usr/bin/python3
"""Keeps the user's reference in docs/ in step with the program.

Parts of the documents are made from the files the program itself reads:

- docs/import-format.md: the element lists of every record kind, from
  install/tables/ooi.table (the table that maps an element onto an ERP
  field), and the example files of docs/examples/import/, quoted whole.
- docs/rules.md: every settings key a shipped plug-in keeps in its
  plugins.ini must be named (checked, not made).
- every document: a message it quotes (a Swedish text in backticks or
  double quotes, or any quote that the program "logs", "says" or the like)
  must be one the program's sources hold: its wording, with the places the
  document leaves open ("…", <file>, [k], N, a path, an example value) free
  (checked, not made).

A generated part sits between two comment lines:

    <!-- BEGIN generated: elements atKunder -->
    ...
    <!-- END generated -->

    tools/gendocs.py          rewrites the generated parts in place
    tools/gendocs.py --check  changes nothing; exit 1 and a list of what
                              differs when a document is out of step (a test
                              runs this)
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOCS = ROOT / "docs"
TABLE = ROOT / "install" / "tables" / "ooi.table"
EXAMPLES = DOCS / "examples" / "import"
BLOCK = re.compile(r"<!-- BEGIN generated: (\w+) ([^ ]+) -->\n(.*?)<!-- END generated -->\n", re.S)


def constants():
    """The rows of ooi.table per ERP table, in file order: (element, field, index)."""
    tables = {}
    for line in TABLE.read_bytes().decode("cp1252").splitlines():
        if not line.strip():
            continue
        table, field, index, element = line.split(";")
        tables.setdefault(table, []).append((element, field, int(index)))
    return tables


def element_block(rows):
    out = ["| element | ERP field | field index |", "|---|---|---|"]
    for element, field, index in sorted(rows, key=lambda r: r[2]):
        out.append(f"| `{element}` | `{field}` | {index} |")
    return "\n".join(out) + "\n"


def example_block(name):
    text = (EXAMPLES / name).read_text(encoding="utf-8")
    if not text.endswith("\n"):
        text += "\n"
    return "```xml\n" + text + "```\n"


def render(path, tables, problems):
    """The document with every generated part made anew."""
    text = path.read_text(encoding="utf-8")

    def part(m):
        kind, arg = m.group(1), m.group(2)
        if kind == "elements":
            if arg not in tables:
                problems.append(f"{path.name}: ooi.table has no table {arg}")
                body = m.group(3)
            else:
                body = element_block(tables[arg])
        elif kind == "example":
            if not (EXAMPLES / arg).is_file():
                problems.append(f"{path.name}: no example file docs/examples/import/{arg}")
                body = m.group(3)
            else:
                body = example_block(arg)
        else:
            problems.append(f"{path.name}: unknown generated part '{kind}'")
            body = m.group(3)
        return f"<!-- BEGIN generated: {kind} {arg} -->\n{body}<!-- END generated -->\n"

    return BLOCK.sub(part, text)


def import_format(check, problems):
    path = DOCS / "import-format.md"
    tables = constants()
    new = render(path, tables, problems)
    listed = {m.group(2) for m in BLOCK.finditer(new) if m.group(1) == "elements"}
    for table in tables:
        if table not in listed:
            problems.append(f"import-format.md: the elements of {table} (ooi.table) are not listed")
    quoted = {m.group(2) for m in BLOCK.finditer(new) if m.group(1) == "example"}
    for example in sorted(p.name for p in EXAMPLES.glob("*.xml")):
        if example not in quoted:
            problems.append(f"import-format.md: example {example} is not quoted")
    if new != path.read_text(encoding="utf-8"):
        if check:
            problems.append("import-format.md differs from ooi.table or the example files: run tools/gendocs.py")
        else:
            path.write_text(new, encoding="utf-8")


def plugin_keys():
    """The settings keys the shipped plug-ins keep in plugins.ini: every field
    their settings records add, named by a literal or by a constant."""
    sources = [s.read_text(encoding="utf-8") for s in (ROOT / "plugins").rglob("*.cpp")]
    names = {}
    for text in sources:
        names.update(re.findall(r'const QString (?:\w+::)?(\w+) = QStringLiteral\("(\w+)"\)', text))
    keys = set()
    for text in sources:
        for arg in re.findall(r"CDSSettings\.AddField\(([^,]+),", text):
            literal = re.fullmatch(r'QStringLiteral\("(\w+)"\)', arg.strip())
            keys.add(literal.group(1) if literal else names.get(arg.strip(), arg.strip()))
    return keys


def rules(problems):
    path = DOCS / "rules.md"
    if not path.is_file():
        problems.append("docs/rules.md is missing")
        return
    text = path.read_text(encoding="utf-8")
    for key in sorted(plugin_keys()):
        if not re.search(r"`" + re.escape(key) + r"`", text):
            problems.append(f"rules.md: the plug-in key {key} is not described")


# The program's own sources, whose string literals hold its messages.
SOURCE_FOLDERS = ["app", "automation", "erp", "export", "foundation", "import", "platform", "plugins",
                  "settingsui", "install"]
SWEDISH = re.compile(r"[åäöÅÄÖ]|\b(och|inte|kan|kunde|finns|fanns|är|till|av|för|som|med|det|att|på|från|eller|"
                     r"ej|filen|fel|mappen|ingen|inga|Misslyckades|Lyckades|Behandlar|Hämtat|Avbrutet|Scriptet)\b")
QUOTE = re.compile(r"`([^`]+)`|\"([^\"]+)\"")
TOLD = re.compile(r"\b(logs|says|say|said|writes|reports|shows|tells|line|message|warning|error)\s+$")
# What a quote leaves open, and the tags the program puts before a message.
OPEN = re.compile(r"…|\.\.\.|<[^<>]*>|\[[^\]]*\]|'[^']*'|\S+\.(?:xml|db|txt|pas|ini)\b|\S*/\S*"
                  r"|\b[A-Z][A-Z0-9_]+\b|\b\d[\d,.:\-]*\b|\b[A-Za-z]\b|#n| > |\[(?:ERROR|WARN |FATAL)\] "
                  r"|Kvarnlink: |[:;,()]")


def program_texts():
    """The string literals of the program (concatenated ones joined), and a
    pattern per literal with arguments (%1 ...): its fixed parts in order,
    the later ones optional (a quote may stop at "…"), longest first."""
    texts = []
    for folder in SOURCE_FOLDERS:
        for f in sorted((ROOT / folder).rglob("*")):
            if f.suffix in (".cpp", ".h", ".pas", ".ui") and f.is_file():
                raw = f.read_bytes()
                try:
                    texts.append(raw.decode("utf-8"))
                except UnicodeDecodeError:
                    texts.append(raw.decode("cp1252"))
    code = re.sub(r'"\s*\n\s*"', "", "\n".join(texts))
    literals = sorted({lit.replace('\\"', '"').replace("&", "")
                       for lit in re.findall(r'"((?:[^"\\\n]|\\.)*)"', code)}, key=lambda t: (-len(t), t))
    patterns = []
    for lit in literals:
        parts = re.split(r"%\d", lit)
        while parts and not parts[0].strip():
            parts.pop(0)
        if len(parts) < 2 or len(parts[0].strip()) < 6:
            continue
        rx = ""
        for part in reversed(parts[1:]):
            rx = "(?:.+?" + re.escape(part) + rx + ")?"
        patterns.append(re.compile(re.escape(parts[0]) + rx))
    return "\n".join(literals), patterns


def quoted_messages(problems):
    haystack, patterns = program_texts()
    for path in sorted(DOCS.glob("*.md")) + [ROOT / "README.md"]:
        text = path.read_text(encoding="utf-8")
        text = re.sub(r"```.*?```", "", text, flags=re.S)
        text = re.sub(r"<!--.*?-->", "", text, flags=re.S)
        text = re.sub(r"\s+", " ", text)
        for m in QUOTE.finditer(text):
            quote = m.group(1) or m.group(2)
            told = m.group(2) is not None and TOLD.search(text[max(0, m.start() - 20):m.start()])
            if " " not in quote.strip() or not (told or SWEDISH.search(quote)):
                continue
            rest = quote
            for pattern in patterns:
                rest = pattern.sub("…", rest)
            pieces = [p.strip() for p in OPEN.split(rest) if p and len(p.strip()) >= 8]
            missing = [p for p in pieces if p not in haystack]
            if missing:
                problems.append(f"{path.name}: the program has no message \"{quote}\" ({'; '.join(missing)})")


def main():
    check = "--check" in sys.argv[1:]
    problems = []
    import_format(check, problems)
    rules(problems)
    quoted_messages(problems)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
