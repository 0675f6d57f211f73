#!/usr/bin/env python3
"""Rewrites the boxes of a HEIF or AVIF file into shapes some encoders write
and libavif 0.11 refuses, for the AVIF and HEIF reader tests:

  heif_boxes.py EDIT IN OUT

EDIT is one of
  split-ipma   the item property associations in two ipma boxes
  metasize0    the meta box last, with size field 0 (to the end of the file)
  metasize0-here  the meta box's size field 0 where it is (it then holds the
               boxes after it)
  audio-track  an image sequence with a second track whose handler is 'soun'
  grid-reverse the dimg references of a grid listed in reverse order
  ispe=WxH     every ispe box of the file says W x H
  tkhd=WxH     every track header of the file says W x H
  add-irot=N   an irot property (N quarter turns anti-clockwise) on the primary item
  add-imir=M   an imir property (mode M) on the primary item (after irot)
  grid-output=WxH  the grid's output size (16-bit fields) says W x H
  add-nclx=P/T/M/F  a colr box of type nclx (primaries, transfer, matrix,
               full range flag) on the primary item

Item locations (iloc) and track chunk offsets (stco, co64) are moved with the
data they point to."""
import struct
import sys

CONTAINERS = {b'moov', b'trak', b'mdia', b'minf', b'stbl', b'dinf', b'iprp', b'ipco', b'edts', b'udta'}
FULL_CONTAINERS = {b'meta': 4, b'iinf': None, b'iref': 4, b'stsd': 8}


class Box:
    def __init__(self, typ, payload=b'', children=None, head=b''):
        self.type = typ
        self.payload = payload      # leaf payload
        self.children = children    # list or None
        self.head = head            # bytes before children in a full container
        self.size0 = False

    def find(self, typ):
        for c in self.children or []:
            if c.type == typ:
                return c
        return None

    def findall(self, typ):
        out = []
        for c in self.children or []:
            if c.type == typ:
                out.append(c)
            out.extend(c.findall(typ))
        return out

    def encode(self):
        body = self.head + b''.join(c.encode() for c in self.children) if self.children is not None else self.payload
        if self.size0:
            return struct.pack('>I', 0) + self.type + body
        return struct.pack('>I', 8 + len(body)) + self.type + body


def parse(data):
    boxes = []
    at = 0
    while at < len(data):
        size, typ = struct.unpack_from('>I4s', data, at)
        hdr = 8
        if size == 1:
            size = struct.unpack_from('>Q', data, at + 8)[0]
            hdr = 16
        elif size == 0:
            size = len(data) - at
        body = data[at + hdr:at + size]
        if typ in CONTAINERS:
            boxes.append(Box(typ, children=parse(body)))
        elif typ in FULL_CONTAINERS:
            skip = FULL_CONTAINERS[typ]
            if skip is None:  # iinf: version, flags, count of 2 or 4 bytes
                skip = 6 if body[0] == 0 else 8
            boxes.append(Box(typ, children=parse(body[skip:]), head=body[:skip]))
        else:
            boxes.append(Box(typ, payload=body))
        at += size
    return boxes


def iloc_items(box):
    """(version, sizes, entries) of an iloc box; entries: [id, method, dref, base, [(idx, off, len)]]."""
    p = box.payload
    version = p[0]
    s1, s2 = p[4], p[5]
    osz, lsz, bsz = s1 >> 4, s1 & 15, s2 >> 4
    isz = s2 & 15 if version >= 1 else 0
    at = 6
    if version < 2:
        count = struct.unpack_from('>H', p, at)[0]; at += 2
    else:
        count = struct.unpack_from('>I', p, at)[0]; at += 4

    def rd(n):
        nonlocal at
        v = int.from_bytes(p[at:at + n], 'big') if n else 0
        at += n
        return v
    items = []
    for _ in range(count):
        iid = rd(2 if version < 2 else 4)
        method = rd(2) & 15 if version >= 1 else 0
        dref = rd(2)
        base = rd(bsz)
        n = rd(2)
        ext = [(rd(isz), rd(osz), rd(lsz)) for _ in range(n)]
        items.append([iid, method, dref, base, ext])
    return version, (osz, lsz, bsz, isz), p[:4], items


def iloc_encode(version, sizes, fullhead, items):
    osz, lsz, bsz, isz = sizes
    out = bytearray(fullhead)
    out += bytes([(osz << 4) | lsz, (bsz << 4) | isz])
    out += struct.pack('>H' if version < 2 else '>I', len(items))
    for iid, method, dref, base, ext in items:
        out += iid.to_bytes(2 if version < 2 else 4, 'big')
        if version >= 1:
            out += struct.pack('>H', method)
        out += struct.pack('>H', dref)
        out += base.to_bytes(bsz, 'big') if bsz else b''
        out += struct.pack('>H', len(ext))
        for idx, off, ln in ext:
            out += idx.to_bytes(isz, 'big') if isz else b''
            out += off.to_bytes(osz, 'big') if osz else b''
            out += ln.to_bytes(lsz, 'big') if lsz else b''
    return bytes(out)


def copy_tree(boxes):
    return parse(b''.join(b.encode() for b in boxes))


def primary_id(meta):
    p = meta.find(b'pitm').payload
    return struct.unpack_from('>H' if p[0] == 0 else '>I', p, 4)[0]


def ipma_entries(box):
    p = box.payload
    version, flags = p[0], int.from_bytes(p[1:4], 'big')
    n = struct.unpack_from('>I', p, 4)[0]
    at, out = 8, []
    for _ in range(n):
        if version < 1:
            iid = struct.unpack_from('>H', p, at)[0]; at += 2
        else:
            iid = struct.unpack_from('>I', p, at)[0]; at += 4
        k = p[at]; at += 1
        w = 2 if flags & 1 else 1
        assoc = [int.from_bytes(p[at + w * i:at + w * (i + 1)], 'big') for i in range(k)]
        at += w * k
        out.append((iid, assoc))
    return version, flags, out


def ipma_encode(version, flags, entries):
    out = bytearray([version]) + flags.to_bytes(3, 'big') + struct.pack('>I', len(entries))
    for iid, assoc in entries:
        out += iid.to_bytes(2 if version < 1 else 4, 'big') + bytes([len(assoc)])
        for a in assoc:
            out += a.to_bytes(2 if flags & 1 else 1, 'big')
    return bytes(out)


def main():
    edit, src, dst = sys.argv[1:4]
    data = open(src, 'rb').read()
    old = parse(data)
    new = copy_tree(old)
    meta = next((b for b in new if b.type == b'meta'), None)
    if edit == 'split-ipma':
        iprp = meta.find(b'iprp')
        ipma = iprp.find(b'ipma')
        version, flags, entries = ipma_entries(ipma)
        half = max(1, len(entries) // 2)
        if len(entries) < 2:
            # One item: its associations split over the two boxes.
            iid, assoc = entries[0]
            a, b = [(iid, assoc[:1])], [(iid, assoc[1:])]
        else:
            a, b = entries[:half], entries[half:]
        ipma.payload = ipma_encode(version, flags, a)
        iprp.children.append(Box(b'ipma', payload=ipma_encode(version, flags, b)))
    elif edit == 'metasize0':
        new.remove(meta)
        new.append(meta)
        meta.size0 = True
    elif edit == 'metasize0-here':
        meta.size0 = True
    elif edit == 'audio-track':
        moov = next(b for b in new if b.type == b'moov')
        trak = moov.find(b'trak')
        audio = copy_tree([trak])[0]
        tkhd = audio.find(b'tkhd')
        p = bytearray(tkhd.payload)
        idat = 12 if p[0] == 0 else 20
        struct.pack_into('>I', p, idat, 99)
        # An audio track has a volume and no picture size.
        struct.pack_into('>HII', p, len(p) - 46, 0x0100, 0, 0) if False else None
        struct.pack_into('>II', p, len(p) - 8, 0, 0)
        tkhd.payload = bytes(p)
        hdlr = audio.find(b'mdia').find(b'hdlr')
        p = bytearray(hdlr.payload)
        p[8:12] = b'soun'
        hdlr.payload = bytes(p)
        stsd = audio.find(b'mdia').find(b'minf').find(b'stbl').find(b'stsd')
        stsd.children[0].type = b'mp4a'
        # The audio track comes first, as some muxers write it.
        moov.children.insert(moov.children.index(trak), audio)
    elif edit == 'grid-reverse':
        iref = meta.find(b'iref')
        version = iref.head[0]
        w = 2 if version == 0 else 4
        for ref in iref.children:
            if ref.type == b'dimg':
                p = ref.payload
                frm, n = p[:w], struct.unpack_from('>H', p, w)[0]
                ids = [p[w + 2 + w * i:w + 2 + w * (i + 1)] for i in range(n)]
                ref.payload = frm + struct.pack('>H', n) + b''.join(reversed(ids))
    elif edit.startswith('ispe='):
        w, h = (int(v) for v in edit[5:].split('x'))
        for b in meta.findall(b'ispe'):
            b.payload = b.payload[:4] + struct.pack('>II', w, h)
    elif edit.startswith('tkhd='):
        w, h = (int(v) for v in edit[5:].split('x'))
        for b in new:
            for t in b.findall(b'tkhd'):
                p = bytearray(t.payload)
                struct.pack_into('>II', p, len(p) - 8, w << 16, h << 16)
                t.payload = bytes(p)
    elif edit.startswith('grid-output='):
        pass  # patched in the laid-out bytes below
    elif edit.startswith('add-'):
        kind, value = edit[4:].split('=')
        if kind == 'nclx':
            p, t, m, f = (int(v) for v in value.split('/'))
            prop = Box(b'colr', payload=b'nclx' + struct.pack('>HHHB', p, t, m, f << 7))
        elif kind in ('irot', 'imir'):
            prop = Box(kind.encode(), payload=bytes([int(value)]))
        else:
            sys.exit('unknown property ' + kind)
        ipco = meta.find(b'iprp').find(b'ipco')
        ipco.children.append(prop)
        index = len(ipco.children)
        ipma = meta.find(b'iprp').find(b'ipma')
        version, flags, entries = ipma_entries(ipma)
        pid = primary_id(meta)
        entries = [(iid, assoc + [index | (0x8000 if flags & 1 else 0x80)] if iid == pid else assoc)
                   for iid, assoc in entries]
        ipma.payload = ipma_encode(version, flags, entries)
    else:
        sys.exit('unknown edit ' + edit)
    relocate_twins(old, new)
    out = bytearray(b''.join(b.encode() for b in new))
    if edit.startswith('grid-output='):
        w, h = (int(v) for v in edit[12:].split('x'))
        patch_grid_output(out, w, h)
    open(dst, 'wb').write(bytes(out))


def patch_grid_output(out, w, h):
    """Writes W x H into the descriptor of the file's grid item."""
    boxes = parse(bytes(out))
    meta = next(b for b in boxes if b.type == b'meta')
    grid_id = None
    for infe in meta.find(b'iinf').children:
        p = infe.payload
        if p[0] >= 2:
            iid = struct.unpack_from('>H' if p[0] == 2 else '>I', p, 4)[0]
            at = 4 + (2 if p[0] == 2 else 4) + 2
            if p[at:at + 4] == b'grid':
                grid_id = iid
    version, sizes, head, items = iloc_items(meta.find(b'iloc'))
    it = next(i for i in items if i[0] == grid_id)
    _, method, _, base, ext = it
    offset = base + ext[0][1]
    if method == 1:
        # The idat payload's place in the file: after the meta box's start.
        meta_at = 0
        for b in boxes:
            if b.type == b'meta':
                break
            meta_at += len(b.encode())
        idat = bytes(out).find(b'idat', meta_at)
        offset += idat + 4
    flags = out[offset + 1]
    assert flags & 1 == 0, 'only 16-bit grid sizes'
    struct.pack_into('>HH', out, offset + 4, w, h)


def relocate_twins(old, new):
    """Moves the file offsets of iloc (method 0) and stco/co64 with the mdat
    boxes they point into, from the layout `old` to `new` (the same mdat
    boxes, in the same order)."""
    olds = [b for b in old if b.type == b'mdat']
    news = [b for b in new if b.type == b'mdat']

    def spans(boxes, ids):
        out, at, k = {}, 0, 0
        for b in boxes:
            n = len(b.encode())
            if b.type == b'mdat':
                out[ids[k]] = (at, n)
                k += 1
            at += n
        return out
    ids = list(range(len(olds)))
    before, after = spans(old, ids), spans(new, ids)

    def moved(off):
        for k, (s, n) in before.items():
            if s <= off < s + n:
                return off + after[k][0] - s
        return off
    for b in new:
        targets = ([b] if b.type == b'iloc' else []) + b.findall(b'iloc')
        for il in targets:
            version, sizes_, head, items = iloc_items(il)
            for it in items:
                if it[1] != 0:
                    continue
                if it[3]:
                    it[3] = moved(it[3])
                else:
                    it[4] = [(i, moved(o), l) for i, o, l in it[4]]
            il.payload = iloc_encode(version, sizes_, head, items)
        for st in b.findall(b'stco'):
            p = st.payload
            n = struct.unpack_from('>I', p, 4)[0]
            vals = [moved(v) for v in struct.unpack_from('>%dI' % n, p, 8)]
            st.payload = p[:8] + struct.pack('>%dI' % n, *vals)
        for st in b.findall(b'co64'):
            p = st.payload
            n = struct.unpack_from('>I', p, 4)[0]
            vals = [moved(v) for v in struct.unpack_from('>%dQ' % n, p, 8)]
            st.payload = p[:8] + struct.pack('>%dQ' % n, *vals)


if __name__ == '__main__':
    main()
