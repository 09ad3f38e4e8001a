#!/usr/bin/env python3
"""Writes the markup engine's test tables: a transition table for HTML and
WML (13 character classes per state), and the element, attribute,
attribute-value pair and entity tables of HTML 4.01 and WML 1.1, as a C++
header (tests/fixtures/markup/MarkupTables.h) and as Java source
(tests/fixtures/javanatives/MarkupTables.java, names grouped by first letter
with their 26 bucket starts).

    tools/markup_tables.py [header [java]]
"""
import html.entities
import sys

# Character classes.
OTHER, SPACE, LT, GT, BANG, EQ, SQ, DQ, QM, DASH, SLASH, LBR, RBR = range(13)
CLASSES = 13

# Actions.
NOTHING, CLEAR, APPEND, APPEND_LOWER, WHITE, LT_SPACE, LT_GT, LT_DASH = 0, 1, 2, 3, 4, 5, 6, 7
TEXT, START_NAME, END_TAG, START_NAME_END, ATTR_NAME, ATTR_VALUE = 8, 9, 10, 11, 12, 13
ATTR_NAME_END, ATTR_VALUE_END, NO_CONTENT, RBR1, RBR1_C, RBR2_C = 14, 15, 16, 17, 18, 19

STATES = [
    'text', 'open', 'name', 'tag', 'slash', 'end', 'attr', 'before_value', 'after_attr', 'dq', 'sq',
    'unquoted', 'end_rest', 'bang', 'decl', 'comment_dash', 'comment', 'comment_end1', 'comment_end2',
    'cdata_open', 'cdata', 'cdata_rbr1', 'cdata_rbr2', 'pi',
]
S = {name: i for i, name in enumerate(STATES)}


def state(default, **by_class):
    """A row: `default` (action, next) for every class, overridden per class."""
    row = [default] * CLASSES
    for name, entry in by_class.items():
        row[globals()[name.upper()]] = entry
    return row


def rows():
    t = {}
    t['text'] = state((APPEND, 'text'), lt=(TEXT, 'open'), space=(WHITE, 'text'))
    t['open'] = state((APPEND, 'text'), other=(APPEND_LOWER, 'name'), slash=(NOTHING, 'end'),
                      bang=(NOTHING, 'bang'), qm=(NOTHING, 'pi'), space=(LT_SPACE, 'text'),
                      gt=(LT_GT, 'text'), dash=(LT_DASH, 'text'), lt=(APPEND, 'open'))
    t['name'] = state((APPEND_LOWER, 'name'), space=(START_NAME, 'tag'), gt=(START_NAME_END, 'text'),
                      slash=(START_NAME, 'slash'), lt=(START_NAME_END, 'open'))
    t['tag'] = state((NOTHING, 'tag'), other=(APPEND_LOWER, 'attr'), dash=(APPEND_LOWER, 'attr'),
                     gt=(START_NAME_END, 'text'), slash=(NO_CONTENT, 'slash'))
    t['slash'] = state((NOTHING, 'slash'), gt=(START_NAME_END, 'text'), other=(APPEND_LOWER, 'attr'))
    t['end'] = state((APPEND_LOWER, 'end'), gt=(END_TAG, 'text'), space=(NOTHING, 'end_rest'))
    t['end_rest'] = state((NOTHING, 'end_rest'), gt=(END_TAG, 'text'))
    t['attr'] = state((APPEND_LOWER, 'attr'), eq=(ATTR_NAME, 'before_value'), space=(ATTR_NAME, 'after_attr'),
                      gt=(ATTR_NAME_END, 'text'), slash=(ATTR_NAME, 'slash'))
    t['after_attr'] = state((NOTHING, 'after_attr'), eq=(NOTHING, 'before_value'), gt=(START_NAME_END, 'text'),
                            other=(APPEND_LOWER, 'attr'), dash=(APPEND_LOWER, 'attr'), slash=(NO_CONTENT, 'slash'))
    t['before_value'] = state((APPEND, 'unquoted'), space=(NOTHING, 'before_value'), dq=(NOTHING, 'dq'),
                              sq=(NOTHING, 'sq'), gt=(ATTR_VALUE_END, 'text'))
    t['dq'] = state((APPEND, 'dq'), dq=(ATTR_VALUE, 'tag'))
    t['sq'] = state((APPEND, 'sq'), sq=(ATTR_VALUE, 'tag'))
    t['unquoted'] = state((APPEND, 'unquoted'), space=(ATTR_VALUE, 'tag'), gt=(ATTR_VALUE_END, 'text'))
    t['bang'] = state((NOTHING, 'decl'), dash=(NOTHING, 'comment_dash'), lbr=(NOTHING, 'cdata_open'),
                      gt=(CLEAR, 'text'))
    t['decl'] = state((NOTHING, 'decl'), gt=(CLEAR, 'text'))
    t['pi'] = state((NOTHING, 'pi'), gt=(CLEAR, 'text'))
    t['comment_dash'] = state((NOTHING, 'decl'), dash=(NOTHING, 'comment'))
    t['comment'] = state((NOTHING, 'comment'), dash=(NOTHING, 'comment_end1'))
    t['comment_end1'] = state((NOTHING, 'comment'), dash=(NOTHING, 'comment_end2'))
    t['comment_end2'] = state((NOTHING, 'comment'), gt=(CLEAR, 'text'), dash=(NOTHING, 'comment_end2'))
    # "<![CDATA[" ... "]]>": the letters are passed over, the text kept as it is.
    t['cdata_open'] = state((NOTHING, 'cdata_open'), lbr=(NOTHING, 'cdata'), gt=(CLEAR, 'text'))
    t['cdata'] = state((APPEND, 'cdata'), rbr=(NOTHING, 'cdata_rbr1'))
    t['cdata_rbr1'] = state((RBR1_C, 'cdata'), rbr=(NOTHING, 'cdata_rbr2'))
    t['cdata_rbr2'] = state((RBR2_C, 'cdata'), gt=(TEXT, 'text'), rbr=(RBR1, 'cdata_rbr2'))
    out = []
    for name in STATES:
        for action, nxt in t[name]:
            out.append(action << 16 | S[nxt])
    return out


HTML_ELEMENTS = '''a abbr acronym address applet area b base basefont bdo big blockquote body br button
caption center cite code col colgroup dd del dfn dir div dl dt em fieldset font form frame frameset
h1 h2 h3 h4 h5 h6 head hr html i iframe img input ins isindex kbd label legend li link map menu meta
noframes noscript object ol optgroup option p param - pre q s samp script select small span strike
strong style sub sup table tbody td textarea tfoot th thead title tr tt u ul var'''.split()
# The caller's own elements at 70, 97 and 98.
HTML_EXTRAS = {70: 'wrap', 97: 'note', 98: 'hint'}

HTML_ATTRIBUTES = '''abbr accept accept-charset accesskey action align alink alt archive axis background
bgcolor border cellpadding cellspacing char charoff charset checked cite class classid clear code
codebase codetype color cols colspan compact content coords data datetime declare defer dir disabled
enctype face for frame frameborder headers height href hreflang hspace http-equiv id ismap label lang
language link longdesc marginheight marginwidth maxlength media method multiple name nohref noresize
noshade nowrap object profile prompt readonly rel rev rows rowspan rules scheme scope scrolling
selected shape size span src standby start style summary tabindex target text title type usemap
valign value valuetype version vlink vspace width'''.split()

HTML_PAIRS = '''alignleft aligncenter alignright alignjustify valigntop valignmiddle valignbottom
typetext typepassword typecheckbox typeradio typesubmit typereset typehidden typeimage typebutton
methodget methodpost checkedchecked selectedselected disableddisabled readonlyreadonly
multiplemultiple nowrapnowrap compactcompact noshadenoshade'''.split()

# WML 1.1 tag tokens of code page 0.
WML_ELEMENTS = {
    'a': 0x1C, 'td': 0x1D, 'tr': 0x1E, 'table': 0x1F, 'p': 0x20, 'postfield': 0x21, 'anchor': 0x22,
    'access': 0x23, 'b': 0x24, 'big': 0x25, 'br': 0x26, 'card': 0x27, 'do': 0x28, 'em': 0x29,
    'fieldset': 0x2A, 'go': 0x2B, 'head': 0x2C, 'i': 0x2D, 'img': 0x2E, 'input': 0x2F, 'meta': 0x30,
    'noop': 0x31, 'prev': 0x32, 'onevent': 0x33, 'optgroup': 0x34, 'option': 0x35, 'refresh': 0x36,
    'select': 0x37, 'small': 0x38, 'strong': 0x39, 'template': 0x3B, 'timer': 0x3C, 'u': 0x3D,
    'setvar': 0x3E, 'wml': 0x3F,
}
# WML 1.1 attribute-start tokens that carry a plain attribute name.
WML_ATTRIBUTES = {
    'accept-charset': 0x05, 'alt': 0x0C, 'content': 0x0D, 'domain': 0x0F, 'format': 0x12, 'height': 0x13,
    'hspace': 0x14, 'ivalue': 0x15, 'iname': 0x16, 'label': 0x18, 'localsrc': 0x19, 'maxlength': 0x1A,
    'name': 0x21, 'onpick': 0x24, 'onenterbackward': 0x25, 'onenterforward': 0x26, 'ontimer': 0x27,
    'path': 0x2A, 'scheme': 0x2E, 'size': 0x31, 'src': 0x32, 'tabindex': 0x35, 'title': 0x36,
    'type': 0x37, 'href': 0x4A, 'value': 0x4D, 'vspace': 0x4E, 'width': 0x4F, 'xml:lang': 0x50,
    'align': 0x52, 'columns': 0x53, 'class': 0x54, 'id': 0x55, 'http-equiv': 0x5A,
}
# Tokens that stand for an attribute together with its whole value.
WML_PAIRS = {
    'alignbottom': 0x06, 'aligncenter': 0x07, 'alignleft': 0x08, 'alignmiddle': 0x09, 'alignright': 0x0A,
    'aligntop': 0x0B, 'emptyokfalse': 0x10, 'emptyoktrue': 0x11, 'methodget': 0x1B, 'methodpost': 0x1C,
    'modenowrap': 0x1D, 'modewrap': 0x1E, 'multiplefalse': 0x1F, 'multipletrue': 0x20,
    'newcontextfalse': 0x22, 'newcontexttrue': 0x23, 'optionalfalse': 0x28, 'optionaltrue': 0x29,
    'sendrefererfalse': 0x2F, 'sendreferertrue': 0x30, 'orderedtrue': 0x33, 'orderedfalse': 0x34,
    'typeaccept': 0x38, 'typedelete': 0x39, 'typehelp': 0x3A, 'typepassword': 0x3B, 'typeonpick': 0x3C,
    'typeonenterbackward': 0x3D, 'typeonenterforward': 0x3E, 'typeontimer': 0x3F, 'typeoptions': 0x45,
    'typeprev': 0x46, 'typereset': 0x47, 'typetext': 0x48,
}


def html_elements():
    codes = {}
    code = 5
    for name in HTML_ELEMENTS:
        if name != '-':
            codes[name] = code
        code += 1
    for c, name in HTML_EXTRAS.items():
        codes[name] = c
    return codes


def numbered(names, first):
    return {name: first + i for i, name in enumerate(names)}


def cxx_table(name, entries):
    lines = [f'inline const std::vector<MarkupName> {name} = {{']
    for key, value in sorted(entries.items()):
        lines.append(f'    {{"{key}", {value}}},')
    lines.append('};')
    return '\n'.join(lines)


def java_table(name, entries):
    def letter(n):
        return ord(n[0].lower()) - ord('a')
    names = sorted(sorted(entries), key=letter)
    buckets = []
    for k in range(26):
        first = 0
        while first < len(names) and letter(names[first]) < k:
            first += 1
        buckets.append(first)
    quoted = ', '.join('"' + n + '"' for n in names)
    return (f'    static final String[] {name}_NAMES = {{{quoted}}};\n'
            f'    static final int[] {name}_BUCKETS = {{{", ".join(map(str, buckets))}}};\n'
            f'    static final int[] {name}_VALUES = {{{", ".join(str(entries[n]) for n in names)}}};\n')


def write_java(out, table, tables):
    parts = ['// Generated by tools/markup_tables.py: the markup engine\'s test tables.',
             'final class MarkupTables {',
             '    static final int[] TRANSITIONS = {' + ', '.join(str(e) for e in table) + '};']
    for name, entries in tables:
        parts.append(java_table(name, entries))
    parts.append('}')
    with open(out, 'w') as f:
        f.write('\n'.join(parts) + '\n')


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'tests/fixtures/markup/MarkupTables.h'
    java_out = sys.argv[2] if len(sys.argv) > 2 else 'tests/fixtures/javanatives/MarkupTables.java'
    attributes = numbered(HTML_ATTRIBUTES, 80)
    assert attributes['http-equiv'] == 128 and attributes['content'] == 110 and attributes['charset'] == 97
    elements = html_elements()
    assert elements['table'] == 84 and elements['td'] == 86 and elements['pre'] == 71 and elements['var'] == 96
    entities = html.entities.name2codepoint
    assert len(entities) == 252
    table = rows()
    parts = [
        '// Generated by tools/markup_tables.py: the markup engine\'s test tables.',
        '#pragma once', '', '#include <cstdint>', '#include <vector>', '',
        'namespace tarnel::jvm::test {', '',
        'struct MarkupName {', '    const char* name;', '    std::int32_t value;', '};', '',
        f'// {len(STATES)} states of 13 character classes: the action in bits 16-31, the next state in 0-7.',
        'inline const std::vector<std::int32_t> kMarkupTransitions = {',
    ]
    for i in range(0, len(table), CLASSES):
        parts.append('    ' + ', '.join(f'0x{e:06X}' for e in table[i:i + CLASSES]) + f',  // {STATES[i // CLASSES]}')
    parts.append('};')
    parts.append(cxx_table('kHtmlElements', elements))
    parts.append(cxx_table('kHtmlAttributes', attributes))
    parts.append(cxx_table('kHtmlPairs', numbered(HTML_PAIRS, 5)))
    parts.append(cxx_table('kHtmlEntities', entities))
    parts.append(cxx_table('kWmlElements', WML_ELEMENTS))
    parts.append(cxx_table('kWmlAttributes', WML_ATTRIBUTES))
    parts.append(cxx_table('kWmlPairs', WML_PAIRS))
    parts += ['', '} // namespace tarnel::jvm::test', '']
    with open(out, 'w') as f:
        f.write('\n'.join(parts))
    write_java(java_out, table, [
        ('HTML_ELEMENT', elements), ('HTML_ATTRIBUTE', attributes), ('HTML_PAIR', numbered(HTML_PAIRS, 5)),
        ('ENTITY', entities), ('WML_ELEMENT', WML_ELEMENTS), ('WML_ATTRIBUTE', WML_ATTRIBUTES),
        ('WML_PAIR', WML_PAIRS)])


if __name__ == '__main__':
    main()
