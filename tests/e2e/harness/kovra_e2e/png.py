"""A screenshot of the X screen as PNG, through XGetImage and zlib."""

import ctypes
import struct
import zlib

from . import x11


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def save_root(display, path):
    x = x11._lib()
    x.XGetImage.restype = ctypes.POINTER(_XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    width, height = display.size
    ZPixmap, AllPlanes = 2, 0xFFFFFFFF
    image = x.XGetImage(display._dpy, display._root, 0, 0, width, height, AllPlanes, ZPixmap)
    if not image:
        raise RuntimeError("XGetImage failed")
    img = image.contents
    width, height = img.width, img.height
    try:
        if img.bits_per_pixel != 32:
            raise RuntimeError(f"unsupported depth {img.bits_per_pixel}")
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        rows = bytearray()
        for y in range(img.height):
            line = raw[y * img.bytes_per_line:y * img.bytes_per_line + img.width * 4]
            rows.append(0)
            # BGRX little-endian to RGB.
            rgb = bytearray(img.width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows += rgb
    finally:
        x.XFree(ctypes.c_void_p(img.data))
        x.XFree(ctypes.cast(image, ctypes.c_void_p))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    path.write_bytes(b"\x89PNG\r\n\x1a\n"
                     + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
