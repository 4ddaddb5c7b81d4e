#!/usr/bin/env python3
"""Writes FOLDER/index.html: every picture in FOLDER with what it shows (the box's or dialog's
record kept beside it as NAME.json), the window's states first."""

import html
import json
import os
import sys


def main(folder):
    entries = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".png"):
            continue
        about = {}
        sidecar = os.path.join(folder, name[:-4] + ".json")
        if os.path.exists(sidecar):
            with open(sidecar) as f:
                about = json.load(f)
        entries.append((not name.startswith("state-"), name, about))
    entries.sort()
    parts = ["<!DOCTYPE html><html><head><meta charset='utf-8'><title>Launcher gallery</title>",
             "<style>body{font-family:sans-serif} figure{margin:1em 0} img{max-width:100%;border:1px solid #888}"
             " pre{background:#eee;padding:.5em;white-space:pre-wrap}</style></head><body>",
             "<h1>What a player sees</h1><p>%d pictures: the window's states, then every box and dialog as it "
             "was shown, with its record (caption, text, buttons, default, icon, the answer given).</p>"
             % len(entries)]
    for _, name, about in entries:
        title = about.get("caption", name)
        details = {k: v for k, v in about.items() if k not in ("kind", "event", "caption")}
        parts.append("<figure><figcaption><b>%s</b> (%s)<pre>%s</pre></figcaption><img src='%s' alt='%s'></figure>"
                     % (html.escape(title), html.escape(name), html.escape(json.dumps(details, indent=1,
                                                                                       ensure_ascii=False)),
                        html.escape(name), html.escape(title)))
    parts.append("</body></html>")
    with open(os.path.join(folder, "index.html"), "w", encoding="utf-8") as f:
        f.write("\n".join(parts))


if __name__ == "__main__":
    main(sys.argv[1])
