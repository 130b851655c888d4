#!/usr/bin/env python3
"""Writes the workbooks of what LibreOffice's import drops or its export
stores otherwise, as raw XML:

tabs.ods: sheet "Codes" with "7s<tab>gF" in A1 (a tab element in a span),
"END<tab>" in A2, END in A3 with a note whose text holds a tab (which
LibreOffice keeps).

crlf_truth.xlsx: sheet "Codes" with a header, the code "7s" CR LF "gF" in A2
(a shared string with OOXML's escape of the CR), the truth value TRUE in B2
(a cell of type "b" without a formula), TRUE as the result of =1=1 in C2,
and END in A3."""
import zipfile

import make_lone_surrogate

STAMP = (1980, 1, 1, 0, 0, 0)


def write(path, parts, stored_first=None):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
        if stored_first:
            name, text = stored_first
            book.writestr(zipfile.ZipInfo(name, STAMP), text, compress_type=zipfile.ZIP_STORED)
        for name, text in parts.items():
            book.writestr(zipfile.ZipInfo(name, STAMP), text, compress_type=zipfile.ZIP_DEFLATED)


write("tabs.ods", {
    "META-INF/manifest.xml": """<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2"><manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/><manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>""",
    "content.xml": """<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"><office:body><office:spreadsheet><table:table table:name="Codes">
<table:table-row><table:table-cell office:value-type="string"><text:p>7s<text:span><text:tab/></text:span>gF</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>END<text:tab/></text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><office:annotation><text:p>a<text:tab/>note</text:p></office:annotation><text:p>END</text:p></table:table-cell></table:table-row>
</table:table></office:spreadsheet></office:body></office:document-content>""",
}, ("mimetype", "application/vnd.oasis.opendocument.spreadsheet"))

write("crlf_truth.xlsx", {
    **{name: text for name, text in make_lone_surrogate.PARTS.items() if "sheet" not in name},
    # The same package, with its own sheet and strings.
    "xl/worksheets/sheet1.xml": """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2" t="b"><v>1</v></c><c r="C2" t="b"><f>1=1</f><v>1</v></c></row><row r="3"><c r="A3" t="s"><v>2</v></c></row></sheetData></worksheet>""",
    "xl/sharedStrings.xml": """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="3" uniqueCount="3"><si><t>TERRAIN CODE</t></si><si><t>7s_x000D_
gF</t></si><si><t>END</t></si></sst>""",
})
