<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es" sourcelanguage="pt_BR">
<context>
    <name>TfrmQvDialog</name>
    <message>
        <source>&amp;Ok</source>
        <translation>&amp;Aceptar</translation>
    </message>
    <message>
        <source>&amp;Cancelar</source>
        <translation>&amp;Cancelar</translation>
    </message>
    <message>
        <source>&amp;Hoje</source>
        <translation>&amp;Hoy</translation>
    </message>
    <message>
        <source>HORA:MIN:SEG</source>
        <translation>HORA:MIN:SEG</translation>
    </message>
    <message>
        <source>&amp;Mais...</source>
        <translation>&amp;Más...</translation>
    </message>
    <message>
        <source>Sel.Todos</source>
        <translation>Sel.Todos</translation>
    </message>
    <message>
        <source>Selecionar Todos</source>
        <translation>Seleccionar Todos</translation>
    </message>
    <message>
        <source>Sel.Nenhum</source>
        <translation>Sel.Ninguno</translation>
    </message>
    <message>
        <source>Selecionar Nenhum</source>
        <translation>Seleccionar Ninguno</translation>
    </message>
    <message>
        <source>Inverter Sel.</source>
        <translation>Invertir Sel.</translation>
    </message>
    <message>
        <source>Inverter Seleção</source>
        <translation>Invertir Selección</translation>
    </message>
    <message>
        <source>Selecionar Todos...</source>
        <translation>Seleccionar Todos...</translation>
    </message>
    <message>
        <source>Selecionar Nenhum...</source>
        <translation>Seleccionar Ninguno...</translation>
    </message>
    <message>
        <source>Inverter Seleção...</source>
        <translation>Invertir Selección...</translation>
    </message>
    <message>
        <source>Customizar Seleção...</source>
        <translation>Personalizar Selección...</translation>
    </message>
    <message>
        <source>Customizar Seleção (Iniciais)...</source>
        <translation>Personalizar Selección (Iniciales)...</translation>
    </message>
    <message>
        <source>Mes/Ano:</source>
        <translation>Mes/Año:</translation>
    </message>
    <message>
        <source>Texto 01</source>
        <translation>Texto 01</translation>
    </message>
    <message>
        <source>Texto 02</source>
        <translation>Texto 02</translation>
    </message>
    <message>
        <source>&amp;Novo...</source>
        <translation>&amp;Nuevo...</translation>
    </message>
    <message>
        <source>Hoje</source>
        <comment>IDS_25</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Limpar</source>
        <comment>IDS_26</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Customizar Seleção</source>
        <comment>IDS_32</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chave de Seleção:</source>
        <comment>IDS_33</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
