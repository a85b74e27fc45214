<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>EMarcConvertPlugin</name>
    <message>
        <source>Marc Format Data File Convertor.
Can import marc format data file.</source>
        <translation>Marc-Datei-Konverter.
Importiert Marc-Dateien.</translation>
    </message>
    <message>
        <source>MARC Data File(*.marc)</source>
        <translation>MARC-Datendatei(*.marc)</translation>
    </message>
</context>
<context>
    <name>EMarcImportor</name>
    <message>
        <source>Can not open data file: %1</source>
        <translation>Datendatei kann nicht geöffnet werden: %1</translation>
    </message>
    <message>
        <source>Can not read data file: %1</source>
        <translation>Datendatei kann nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>Cancelled by user!</source>
        <translation>Vom Benutzer abgebrochen!</translation>
    </message>
    <message>
        <source>Format Error: %1(Row:%2, Col:%3)</source>
        <translation>Formatfehler: %1 (Zeile %2, Spalte %3)</translation>
    </message>
    <message>
        <source>%1 must be integer</source>
        <translation>%1 muss ganzzahlig sein</translation>
    </message>
    <message>
        <source>%1 must be real</source>
        <translation>%1 muss reell sein</translation>
    </message>
    <message>
        <source>No enough memory!</source>
        <translation>Nicht genug Speicher!</translation>
    </message>
    <message>
        <source>Importing node data  ... </source>
        <translation>Knotendaten werden importiert ...</translation>
    </message>
    <message>
        <source>Importing element data  ... </source>
        <translation>Elementdaten werden importiert ...</translation>
    </message>
    <message>
        <source>Node Data</source>
        <translation>Knotendaten</translation>
    </message>
    <message>
        <source>Element Data</source>
        <translation>Elementdaten</translation>
    </message>
    <message>
        <source>Node dimension</source>
        <translation>Knotendimension</translation>
    </message>
    <message>
        <source>Node number</source>
        <translation>Knotenanzahl</translation>
    </message>
    <message>
        <source>Node ID</source>
        <translation>Knoten-ID</translation>
    </message>
    <message>
        <source>Node X coordinate</source>
        <translation>X-Koordinate</translation>
    </message>
    <message>
        <source>Node Y coordinate</source>
        <translation>Y-Koordinate</translation>
    </message>
    <message>
        <source>Node Z coordinate</source>
        <translation>Z-Koordinate</translation>
    </message>
    <message>
        <source>Element number</source>
        <translation>Elementanzahl</translation>
    </message>
    <message>
        <source>Element ID</source>
        <translation>Element-ID</translation>
    </message>
    <message>
        <source>Element Type</source>
        <translation>Elementtyp</translation>
    </message>
    <message>
        <source>Element Node</source>
        <translation>Elementknoten</translation>
    </message>
</context>
</TS>
