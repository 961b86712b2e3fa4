#!/usr/bin/env python3
"""Makes the help page that Help opens, zebmpeg-help.html, from the part of
docs/dialog.md written for users: everything before its section
"## Where the code is". The pictures it shows go inside the page, so that
the page is one file beside the module.

    python3 dialog/make_help_page.py docs/dialog.md OUT.html

Knows the Markdown that part uses: headings, paragraphs, lists, tables,
pictures on a line of their own, **bold**, `code` and [text](link) (the
text is kept; links to other notes mean nothing beside the module). The
same input gives the same bytes.
"""
import base64
import html
import os
import re
import sys

END_OF_USER_PART = "## Where the code is"
TITLE = "MP3 filter: the encoder options"
STYLE = """body { font-family: Tahoma, Verdana, sans-serif; font-size: 10pt; max-width: 50em; margin: 1em auto;
  padding: 0 1em; color: #111; }
h1 { font-size: 16pt; } h2 { font-size: 12pt; margin-top: 1.6em; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #999; padding: 0.3em 0.5em; text-align: left; vertical-align: top; }
th { background: #e8e8e8; } code { font-family: Consolas, "Courier New", monospace; }
img { border: 1px solid #999; max-width: 100%; }"""


def inline(text):
    """Inline Markdown of one line of text, as HTML."""
    parts = re.split(r"(`[^`]*`)", text)
    out = []
    for part in parts:
        if part.startswith("`") and part.endswith("`") and len(part) >= 2:
            out.append("<code>%s</code>" % html.escape(part[1:-1], quote=False))
            continue
        part = html.escape(part, quote=False)
        part = re.sub(r"\*\*(.+?)\*\*", r"<strong>\1</strong>", part)
        part = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", part)
        out.append(part)
    return "".join(out)


def picture(alt, source, folder):
    with open(os.path.join(folder, source), "rb") as f:
        data = base64.b64encode(f.read()).decode("ascii")
    return '<p><img alt="%s" src="data:image/png;base64,%s"></p>' % (html.escape(alt), data)


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def convert(markdown, folder):
    lines = markdown.split("\n")
    if END_OF_USER_PART in lines:
        lines = lines[:lines.index(END_OF_USER_PART)]
    body = []
    paragraph = []
    i = 0

    def flush():
        if paragraph:
            body.append("<p>%s</p>" % inline(" ".join(paragraph)))
            paragraph.clear()

    while i < len(lines):
        line = lines[i].rstrip()
        heading = re.match(r"^(#{1,3}) (.*)$", line)
        image = re.match(r"^!\[([^\]]*)\]\(([^)]+)\)$", line)
        if not line:
            flush()
        elif heading:
            flush()
            level = len(heading.group(1))
            body.append("<h%d>%s</h%d>" % (level, inline(heading.group(2)), level))
        elif image:
            flush()
            body.append(picture(image.group(1), image.group(2), folder))
        elif line.startswith("|"):
            flush()
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(cells(lines[i]))
                i += 1
            body.append("<table>")
            body.append("<tr>%s</tr>" % "".join("<th>%s</th>" % inline(c) for c in rows[0]))
            for row in rows[2:]:  # the second line only separates the head
                body.append("<tr>%s</tr>" % "".join("<td>%s</td>" % inline(c) for c in row))
            body.append("</table>")
            continue
        elif line.startswith("- "):
            flush()
            items = []
            while i < len(lines) and (lines[i].startswith("- ") or lines[i].startswith("  ")):
                if lines[i].startswith("- "):
                    items.append(lines[i][2:].strip())
                else:
                    items[-1] += " " + lines[i].strip()
                i += 1
            body.append("<ul>%s</ul>" % "".join("<li>%s</li>" % inline(item) for item in items))
            continue
        else:
            paragraph.append(line.strip())
        i += 1
    flush()
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>%s</title>\n"
            "<style>\n%s\n</style>\n</head>\n<body>\n%s\n</body>\n</html>\n") % (TITLE, STYLE, "\n".join(body))


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    source, target = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        page = convert(f.read(), os.path.dirname(os.path.abspath(source)))
    # Written only when it changes, so that a build that changed nothing makes nothing again.
    old = None
    if os.path.exists(target):
        with open(target, encoding="utf-8", newline="") as f:
            old = f.read()
    if old != page:
        with open(target, "w", encoding="utf-8", newline="") as f:
            f.write(page)


if __name__ == "__main__":
    main()
