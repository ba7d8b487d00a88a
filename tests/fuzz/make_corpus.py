#!/usr/bin/env python3
"""Writes the seed corpus: sound inputs and one reproducer per known fault.

python3 make_corpus.py [NAME...]  writes corpus/<harness>/<name>; with names,
only those. ZIP archives are laid out by hand so that sizes, names, flags
and methods can be forged.
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, '..', 'pack_writer', 'fixtures')


def npy(descr, shape, raw):
    header = "{'descr': '%s', 'fortran_order': False, 'shape': %s, }" % (descr, shape)
    header += ' ' * ((-(10 + len(header) + 1)) % 64) + '\n'
    return b'\x93NUMPY\x01\x00' + struct.pack('<H', len(header)) + header.encode() + raw


def f8(values):
    return npy('<f8', '(%d,)' % len(values), struct.pack('<%dd' % len(values), *values))


def i4(values):
    return npy('<i4', '(%d,)' % len(values), struct.pack('<%di' % len(values), *values))


def member(name, data, method=8, declared=None, flags=0, crc=None):
    """One member: name as bytes or text, data as stored (deflated here)."""
    raw_name = name if isinstance(name, bytes) else name.encode()
    body = data
    if method == 8:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        body = c.compress(data) + c.flush()
    size = len(data) if declared is None else declared
    return dict(name=raw_name, body=body, method=method, size=size, flags=flags,
                crc=zlib.crc32(data) if crc is None else crc)


def archive(members, central=None):
    """Members in order; central lists (member index, name override) for
    the central directory, so that entries may repeat or overlap."""
    out, offsets = b'', []
    for m in members:
        offsets.append(len(out))
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, m['flags'], m['method'], 0, 0x21,
                           m['crc'], len(m['body']), m['size'], len(m['name']), 0) + m['name'] + m['body']
    cd = b''
    entries = central if central is not None else [(i, None) for i in range(len(members))]
    for i, name in entries:
        m = members[i]
        n = m['name'] if name is None else name
        cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, m['flags'], m['method'], 0, 0x21,
                          m['crc'], len(m['body']), m['size'], len(n), 0, 0, 0, 0, 0, offsets[i]) + n
    return out + cd + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(cd), len(out), 0)


def sample_npz(n=3):
    ts = [1753401600.0 + i for i in range(n)]
    return archive([member('time_stamp.npy', f8(ts)), member('tag_id.npy', i4([1] * n)),
                    member('value.npy', f8([0.5 * i for i in range(n)]))])


def fixture(name, **fill):
    text = open(os.path.join(FIXTURES, name), encoding='utf-8').read()
    return (text.replace('@EXPORT_TIME@', '2025-08-08T08:00:00').replace('@DATABASE@', 'velk_demo')
            .replace('@PORT@', '5432')).encode()


CONFIG = 'config/velk_config_export_20250808_080000.json'


def package(extra=(), metadata=None, config=None, samples=None):
    members = [member('export_metadata.json', metadata or fixture('export_metadata.json')),
               member(CONFIG, config or fixture('config_document.json'))]
    for name, data in (samples or [('tsdata/hyper_1_1_chunk_20250724_080000.npz', sample_npz())]):
        members.append(member(name, data, method=0))
    return archive(members + list(extra))


def declared_2gib_npz():
    # The headers agree on 2 GiB; 64 bytes of deflate hold only the header.
    head = npy('<f8', '(268435440,)', b'')
    m = member('time_stamp.npy', head + b'\0' * 64, declared=268435440 * 8 + len(head))
    m['crc'] = 0
    return archive([m, member('tag_id.npy', i4([1])), member('value.npy', f8([1.0]))])


def empty_npz():
    return archive([member('time_stamp.npy', f8([])), member('tag_id.npy', i4([])), member('value.npy', f8([]))])


def big_metadata_package():
    # 40 million zeros in one array: 80 MB of text, about 78 KB deflated.
    zeros = b'{"export_info": {}, "config_summary": {}, "tsdata_summary": {}, "x": [' + b'0,' * 40_000_000 + b'0]}'
    return package(metadata=zeros)


def overlapping_package():
    # Twelve directory entries over one 8 MiB member.
    pkg = [member('export_metadata.json', fixture('export_metadata.json')),
           member('tsdata/junk.bin', b'\0' * (8 << 20))]
    return archive(pkg, [(0, None)] + [(1, ('tsdata/junk%d.bin' % i).encode()) for i in range(12)])


def duplicate_config_package():
    other = fixture('config_document.json').replace(b'"tags"', b'"tags_"', 1)
    return package(extra=[member(CONFIG, other)])


def nul_name_package():
    return package(extra=[member(CONFIG.encode() + b'\0evil', b'{"tables": {}}')])


def deep_npz_package():
    return package(samples=[('tsdata/hyper_1_1_chunk_20250724_080000.npz', sample_npz()),
                            ('tsdata/x/y.npz', sample_npz())])


def bad_utf8_name_package():
    return package(extra=[member(b'tsdata/\xff.bin', b'x', flags=0x800)])


def method_12_package():
    m = member('tsdata/odd.bin', b'data', method=0)
    m['method'] = 12
    return package(extra=[m])


def nested_bomb_package():
    # The sample file's time stamps unfold 1000-fold, and the sample file
    # itself 1000-fold again: 512 MiB from a few KB.
    head = npy('<f8', '(67108864,)', b'')
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    body, crc, piece = c.compress(head), zlib.crc32(head), b'\0' * (1 << 20)
    for _ in range(512):
        body += c.compress(piece)
        crc = zlib.crc32(piece, crc)
    body += c.flush()
    ts = dict(name=b'time_stamp.npy', body=body, method=8, size=len(head) + (512 << 20), flags=0, crc=crc)
    npz = archive([ts, member('tag_id.npy', i4([1])), member('value.npy', f8([1.0]))])
    return archive([member('export_metadata.json', fixture('export_metadata.json')),
                    member(CONFIG, fixture('config_document.json')),
                    member('tsdata/hyper_1_1_chunk_20250724_080000.npz', npz)])


def one_byte_stamps_npz():
    # 70,000,000 one-byte time stamps that really inflate: 1.4 GB of arrays
    # at 20 bytes a row, refused from the header before a double is allocated.
    rows = 70000000
    head = npy('|u1', '(%d,)' % rows, b'')
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    body, crc, piece = c.compress(head), zlib.crc32(head), b'\0' * (1 << 20)
    for _ in range(rows >> 20):
        body += c.compress(piece)
        crc = zlib.crc32(piece, crc)
    rest = b'\0' * (rows & ((1 << 20) - 1))
    body += c.compress(rest) + c.flush()
    crc = zlib.crc32(rest, crc)
    ts = dict(name=b'time_stamp.npy', body=body, method=8, size=len(head) + rows, flags=0, crc=crc)
    return archive([ts, member('tag_id.npy', i4([1])), member('value.npy', f8([1.0]))])


def repeated_keys_package():
    # One key of a 40,000-key object repeated 400,000 times.
    keys = b''.join(b'"k%d": 0, ' % i for i in range(40000))
    doc = fixture('export_metadata.json').rstrip()
    doc = doc[:-1] + b', "x": {' + keys + b'"k39999": 1, ' * 400000 + b'"k0": 2}}'
    return package(metadata=doc)


def ambiguous_npz():
    # Two members named value.npy: numpy reads the last, a careless reader the first.
    return archive([member('time_stamp.npy', f8([1753401600.0])), member('tag_id.npy', i4([1])),
                    member('value.npy', f8([1.0])), member('value.npy', f8([2.0]))])


def lone_entry_long_extra():
    # 69 bytes: one directory entry, no local header, its extra field
    # (declared 65,535 bytes) running through the end record and past the end.
    entry = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0, 0, 0, 0, 1, 0xffff, 0, 0, 0, 0, 0) + b'x'
    return entry + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(entry), 0, 0)


def uncounted_long_extra(zip64):
    # Two entries, the second one's extra field past the end, behind an end
    # record that minizip walks to it: one counting no entries (116 bytes), or
    # a ZIP64 one whose directory offset wraps around to 0 (170 bytes).
    entries = b''
    for extra in (0, 0xffff):
        entries += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0, 0, 0, 0, 1, extra, 0, 0, 0, 0,
                               0) + b'x'
    if not zip64:
        return entries + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0, 0, len(entries), 0, 0)
    end = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 2, 2, len(entries), 2 ** 64 - len(entries))
    return entries + end + struct.pack('<IIQI', 0x07064b50, 0, len(entries), 1)


def nul_hidden_npz():
    # A second value.npy behind a NUL byte: readers that cut the name read it instead.
    return archive([member('time_stamp.npy', f8([1753401600.0])), member('tag_id.npy', i4([1])),
                    member('value.npy', f8([1.0])), member(b'value.npy\0', f8([2.0]))])


def sample_long_extra():
    # About 700 bytes: a stored sample file whose directory entry declares an
    # extra field of 25,965 bytes, past the end.
    data = archive([member('tsdata/a_20241101_000000.npz', sample_npz(1), method=0)])
    at = data.rindex(b'PK\x01\x02')
    return data[:at + 30] + struct.pack('<H', 25965) + data[at + 32:]


def escaped_row_text(escapes):
    """The configuration with a row's text spelled in escapes: the estimate
    decodes them before the reader does, broken ones too."""
    return fixture('config_document.json').replace(b'"tab\\there \\"q\\" \\\\ /"', b'"' + escapes + b'"', 1)


def deep_json():
    # Lists and objects 40,000 and 100,000 deep, past every call stack.
    inner = b'[{"k": [1.5, "\\ud800", 123456789012345678901234567890, {}]}]'
    return b'{"a": ' + b'[{"b": ' * 20000 + inner + b'}]' * 20000 + b', "c": ' + b'[' * 100000 + b']' * 100000 + b'}'


def deep_nesting_package():
    # Deep documents, and a member whose name is 65,535 slashes.
    doc = fixture('export_metadata.json').rstrip()
    return package(metadata=doc[:-1] + b', "x": ' + deep_json() + b'}', extra=[member(b'/' * 65535, b'')])


def every_kind_json():
    # A list of every kind of value past the tree's depth, after a byte-order
    # mark; the trailing whitespace picks pieces of 1, 10, 11 and 14 bytes.
    items = [b'"\\"\\\\\\/\\b\\f\\n\\r\\t \xc3\xa9 \xe6\xb8\xa9 \xf0\x9f\x93\x8a"',
             b'"\\ud83d\\udcca \\ud800 \\udfff \\ud83d\\ud83d\\udcca"',
             b'[0, -0, 1.5, -2e-3, 1E+400, -1e-400, NaN, Infinity, -Infinity]',
             b'[123456789012345678901234567890, -18446744073709551617]',
             b'{"a": 1, "b": [2], "a": {"c": 3}, "": {}}', b'[[], {}, [[]], true, false, null]',
             b'[' * 1100 + b'1, {"k": "v", "k": 2}' + b']' * 1100, b'"' + b'x\\u00e9' * 300 + b'"']
    return b'\xef\xbb\xbf[\n ' + b',\r\n  '.join(items) + b'\n]\r\t\n '


CORPUS = {
    'npy/sound_f8': lambda: f8([1.5, -2.0, 3.25]),
    'npy/sound_i4': lambda: i4([-7, 300]),
    'npy/item7_empty': lambda: f8([]),
    'npz/sound': sample_npz,
    'npz/item1_declared_2gib': declared_2gib_npz,
    'npz/item7_empty': empty_npz,
    'npz/one_byte_stamps': one_byte_stamps_npz,
    'npz/ambiguous_value': ambiguous_npz,
    'npz/timed_extra_past_end_69': lone_entry_long_extra,
    'npz/timed_zero_count_116': lambda: uncounted_long_extra(False),
    'npz/timed_zip64_wrapped_170': lambda: uncounted_long_extra(True),
    'npz/nul_hidden_value': nul_hidden_npz,
    'json/sound_metadata': lambda: fixture('export_metadata.json'),
    'json/sound_config': lambda: fixture('config_document.json'),
    'json/utf16': lambda: fixture('export_metadata.json').decode().encode('utf-16'),
    'json/deep_nesting': deep_json,
    'json/row_text_escapes': lambda: escaped_row_text(
        b'\\b\\f\\u0000\x7f\\u007f\xc2\x85\xe2\x80\xa8\\ud800\\udb40\\udc01\\ud800\\ud801\\udfff\' \\\\'),
    'json/row_text_broken_escapes': lambda: escaped_row_text(b'\\u12\\ud800\\u\\x\xff\\'),
    'json/stream_every_kind': every_kind_json,
    'json/stream_cut_in_character': lambda: b'["a",\n "\xe6\xb8\xa9\xe6\xb8',
    'json/stream_error_after_lines': lambda: b'[1,\n 2,\n "\xc3\xa9\\ud83d\\udcca",\n {"k": [3, x]}]\n',
    'json/stream_extra_data': lambda: b'[{"a": [1, 2]}, "\\u00e9"] ] \t',
    'json/stream_not_a_list': lambda: b'  {"a": [1, 2], "b": "c"}  ',
    'config/sound_config': lambda: (b'{"export_info": {"t": 1}, "tables": {"units": {"columns": ["unit_id"], "data": '
                                    b'[{"unit_id": 1, "unit_name": "\xe5\x8d\x95\xe4\xbd\x8d"}, {"unit_id": 2}], '
                                    b'"row_count": 2}, "tags": {"data": [], "row_count": 0}}}'),
    'config/repeated_keys': lambda: (b'{"tables": {"units": {"data": [{"unit_id": 1}], "data": [1, 2]}, "units": {"data": '
                                     b'[{"a": 1, "a": 2}]}}, "tables": {"tags": {"data": [3]}}}'),
    'config/deep_nesting': lambda: (b'{"x": ' + b'[' * 1500 + b']' * 1500 + b', "tables": {"u": {"data": [' +
                                    b'{"a":' * 1200 + b'1' + b'}' * 1200 + b', 2]}}}'),
    'config/rows_of_every_kind': lambda: (b'{"tables": {"u": {"data": [1, "a", null, [], {}, 1e400, NaN, -0.0, '
                                          b'123456789012345678901234567890, "\\ud800", [[1]]]}}}'),
    'config/cut_short': lambda: b'{"tables": {"u": {"data": [{"unit_id": 1}, {"unit_id": 2',
    'config/extra_data': lambda: b'{"tables": {"u": {"data": [{"unit_id": 1}]}}} x',
    'config/list_at_top': lambda: b'[{"tables": {"u": {"data": [1]}}}]',
    'validation/sound': package,
    'validation/item1_declared_2gib': lambda: package(samples=[('tsdata/a.npz', declared_2gib_npz())]),
    'validation/item2_big_metadata': big_metadata_package,
    'validation/item4_duplicate_config': duplicate_config_package,
    'validation/item4_nul_name': nul_name_package,
    'validation/item4_deep_npz': deep_npz_package,
    'validation/item6_method_12': method_12_package,
    'validation/item7_empty': lambda: package(samples=[('tsdata/e.npz', empty_npz())]),
    'validation/nested_bomb': nested_bomb_package,
    'validation/repeated_keys': repeated_keys_package,
    'validation/ambiguous_sample': lambda: package(samples=[('tsdata/a_20241101_000000.npz', ambiguous_npz())]),
    'validation/timed_extra_past_end_69': lone_entry_long_extra,
    'validation/timed_extra_past_end_700': sample_long_extra,
    'validation/timed_zero_count_116': lambda: uncounted_long_extra(False),
    'validation/timed_zip64_wrapped_170': lambda: uncounted_long_extra(True),
    'validation/nul_hidden_sample': lambda: package(samples=[('tsdata/a_20241101_000000.npz', nul_hidden_npz())]),
    'validation/deep_nesting': deep_nesting_package,
    'unpack/sound': package,
    'unpack/nested_bomb': nested_bomb_package,
    'unpack/item3_overlapping': overlapping_package,
    'unpack/item4_nul_name': nul_name_package,
    'unpack/item5_bad_utf8_name': bad_utf8_name_package,
    'date_time/sound': lambda: b'2025-07-25 08:00:00.12+08',
    'date_time/sound_lmt': lambda: b'1900-01-01 00:00:00+08:05:43',
    'date_time/year_10000': lambda: b'10000-01-01 07:59:59.999999+08',
    'date_time/bc': lambda: b'4714-11-24 08:05:43+08:05:43 BC',
    'date_time/infinity': lambda: b'-infinity',
    'copy_out_rows/sound': lambda: b'\x06' + b'1\tU07.FIC-000123.PV\t{"en": "flow", "\xe5\x90\x8d": "x\\\\u0001"}\tf\t\\N\n'
                               b'2\ttab\\there\\nline\\\\ \\101\\x41\\\t\t\n\nlast',
    'copy_out_rows/lone_backslash': lambda: b'\x00a\\\n\\',
    'unpack/timed_extra_past_end_69': lone_entry_long_extra,
    'unpack/timed_extra_past_end_700': sample_long_extra,
    'unpack/timed_zero_count_116': lambda: uncounted_long_extra(False),
    'unpack/timed_zip64_wrapped_170': lambda: uncounted_long_extra(True),
}


def main(names):
    for key, make in CORPUS.items():
        if names and key not in names:
            continue
        path = os.path.join(HERE, 'corpus', key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(make())


if __name__ == '__main__':
    main(sys.argv[1:])
