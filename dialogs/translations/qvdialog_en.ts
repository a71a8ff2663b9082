<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="pt_BR">
<context>
    <name>TfrmQvDialog</name>
    <message>
        <source>&amp;Ok</source>
        <translation>&amp;Ok</translation>
    </message>
    <message>
        <source>&amp;Cancelar</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>&amp;Hoje</source>
        <translation>&amp;Today</translation>
    </message>
    <message>
        <source>HORA:MIN:SEG</source>
        <translation>HOUR:MIN:SEC</translation>
    </message>
    <message>
        <source>&amp;Mais...</source>
        <translation>&amp;More...</translation>
    </message>
    <message>
        <source>Sel.Todos</source>
        <translation>Sel.All</translation>
    </message>
    <message>
        <source>Selecionar Todos</source>
        <translation>Select All</translation>
    </message>
    <message>
        <source>Sel.Nenhum</source>
        <translation>Sel.None</translation>
    </message>
    <message>
        <source>Selecionar Nenhum</source>
        <translation>Select None</translation>
    </message>
    <message>
        <source>Inverter Sel.</source>
        <translation>Invert Sel.</translation>
    </message>
    <message>
        <source>Inverter Seleção</source>
        <translation>Invert Selection</translation>
    </message>
    <message>
        <source>Selecionar Todos...</source>
        <translation>Select All...</translation>
    </message>
    <message>
        <source>Selecionar Nenhum...</source>
        <translation>Select None...</translation>
    </message>
    <message>
        <source>Inverter Seleção...</source>
        <translation>Invert Selection...</translation>
    </message>
    <message>
        <source>Customizar Seleção...</source>
        <translation>Customize Selection...</translation>
    </message>
    <message>
        <source>Customizar Seleção (Iniciais)...</source>
        <translation>Customize Selection (Initials)...</translation>
    </message>
    <message>
        <source>Mes/Ano:</source>
        <translation>Month/Year:</translation>
    </message>
    <message>
        <source>Texto 01</source>
        <translation>Text 01</translation>
    </message>
    <message>
        <source>Texto 02</source>
        <translation>Text 02</translation>
    </message>
    <message>
        <source>&amp;Novo...</source>
        <translation>&amp;New...</translation>
    </message>
    <message>
        <source>Hoje</source>
        <comment>IDS_25</comment>
        <translation>Today</translation>
    </message>
    <message>
        <source>Limpar</source>
        <comment>IDS_26</comment>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Customizar Seleção</source>
        <comment>IDS_32</comment>
        <translation>Cutomize Selection</translation>
    </message>
    <message>
        <source>Chave de Seleção:</source>
        <comment>IDS_33</comment>
        <translation>Selection Key:</translation>
    </message>
</context>
</TS>
