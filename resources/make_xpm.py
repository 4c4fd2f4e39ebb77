#!/usr/bin/env python3
"""Draws the program's pictures and writes them as XPM files next to this script.

Run it after changing a drawing: python3 resources/make_xpm.py
Shapes are sampled 4x4 per pixel; pixels less than half covered stay transparent and
partly covered edge pixels are lightened, so the pictures read well on light dialogs.
"""
import math
import os

SS = 4  # samples per pixel along each axis
EDGE_BG = (0xF0, 0xF0, 0xF0)


def hexrgb(text):
    text = text.lstrip('#')
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


class Canvas:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.samples = [None] * (width * height * SS * SS)

    def paint(self, inside, colour, box=None):
        """Sets every sample whose centre satisfies inside(x, y) to colour."""
        rgb = hexrgb(colour)
        x0, y0, x1, y1 = box if box else (0, 0, self.w, self.h)
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        n = self.w * SS
        for sy in range(y0 * SS, y1 * SS):
            y = (sy + 0.5) / SS
            row = sy * n
            for sx in range(x0 * SS, x1 * SS):
                if inside((sx + 0.5) / SS, y):
                    self.samples[row + sx] = rgb

    # Shapes (coordinates in pixels, y downwards).
    def rect(self, x0, y0, x1, y1, colour, radius=0.0):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            if radius <= 0:
                return True
            cx = min(max(x, x0 + radius), x1 - radius)
            cy = min(max(y, y0 + radius), y1 - radius)
            return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
        self.paint(inside, colour, (x0, y0, x1, y1))

    def ellipse(self, cx, cy, rx, ry, colour, hole=None):
        def inside(x, y):
            d = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2
            if d > 1:
                return False
            return hole is None or ((x - cx) / hole) ** 2 + ((y - cy) / hole) ** 2 > 1
        self.paint(inside, colour, (cx - rx, cy - ry, cx + rx, cy + ry))

    def polygon(self, points, colour):
        def inside(x, y):
            result = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    result = not result
                j = i
            return result
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.paint(inside, colour, (min(xs), min(ys), max(xs), max(ys)))

    def stroke(self, points, width, colour):
        """A polyline of the given width with round caps and joins."""
        r = width / 2.0
        segs = list(zip(points, points[1:])) or [(points[0], points[0])]

        def inside(x, y):
            for (ax, ay), (bx, by) in segs:
                dx, dy = bx - ax, by - ay
                ll = dx * dx + dy * dy
                t = 0.0 if ll == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
                if (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= r * r:
                    return True
            return False
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.paint(inside, colour, (min(xs) - r, min(ys) - r, max(xs) + r, max(ys) + r))

    def pixels(self, rows, palette):
        """Sets whole pixels from a character grid; palette maps characters to colours."""
        for y, row in enumerate(rows):
            for x, ch in enumerate(row):
                if ch in palette:
                    self.rect(x, y, x + 1, y + 1, palette[ch])

    def to_xpm(self, name):
        pixels = []
        for py in range(self.h):
            for px in range(self.w):
                got = []
                for sy in range(SS):
                    base = (py * SS + sy) * self.w * SS + px * SS
                    got.extend(s for s in self.samples[base:base + SS] if s is not None)
                cover = len(got) / float(SS * SS)
                if cover < 0.5:
                    pixels.append(None)
                    continue
                rgb = [sum(c[i] for c in got) / len(got) for i in range(3)]
                rgb = [v + (EDGE_BG[i] - v) * (1.0 - cover) for i, v in enumerate(rgb)]
                pixels.append('#%02X%02X%02X' % tuple(min(255, int(round(v / 8.0)) * 8) for v in rgb))
        colours = sorted(set(p for p in pixels if p is not None))
        chars = [c for c in map(chr, range(35, 127)) if c not in '"\\']
        cpp = 1 if len(colours) < len(chars) else 2
        codes = ['' for _ in colours]
        for i in range(len(colours)):
            codes[i] = chars[i] if cpp == 1 else chars[i // len(chars)] + chars[i % len(chars)]
        code = dict(zip(colours, codes))
        blank = ' ' * cpp
        lines = ['%d %d %d %d' % (self.w, self.h, len(colours) + 1, cpp), blank + ' c None']
        lines += ['%s c %s' % (code[c], c) for c in colours]
        for py in range(self.h):
            row = pixels[py * self.w:(py + 1) * self.w]
            lines.append(''.join(blank if p is None else code[p] for p in row))
        body = ',\n'.join('"%s"' % line for line in lines)
        return '/* XPM */\nstatic const char *const %s_xpm[] = {\n%s};\n' % (name, body)


def outlined(canvas, points, width, dark, light, edge=2.6):
    canvas.stroke(points, width + edge, dark)
    canvas.stroke(points, width, light)


def arc(cx, cy, r, a0, a1, steps=24):
    """Points on a circle from angle a0 to a1 (degrees, counter-clockwise, y up)."""
    return [(cx + r * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy - r * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]


BLUE, BLUE_DARK = '#2F6FD0', '#143C80'
RED, RED_DARK = '#D83020', '#7A1408'
GREY_LIGHT, GREY, GREY_DARK = '#D0D0D0', '#8C8C8C', '#3C3C3C'


def quest():
    c = Canvas(50, 50)
    path = arc(25, 17, 9.5, 160, -60) + [(27, 31)]
    outlined(c, path, 7, BLUE_DARK, BLUE)
    c.ellipse(26.5, 41.5, 5.2, 5.2, BLUE_DARK)
    c.ellipse(26.5, 41.5, 3.9, 3.9, BLUE)
    return c


def info():
    c = Canvas(50, 50)
    c.ellipse(25, 9, 5.5, 5.5, BLUE_DARK)
    c.ellipse(25, 9, 4.2, 4.2, BLUE)
    c.rect(14, 42, 36, 47, BLUE_DARK, 1.5)
    c.rect(18, 18, 31, 45, BLUE_DARK, 1.5)
    c.rect(15.3, 43.3, 34.7, 45.7, BLUE, 1)
    c.rect(19.3, 19.3, 29.7, 44, BLUE, 1)
    c.rect(15.3, 19.3, 22, 22.5, BLUE_DARK)
    return c


def warn():
    c = Canvas(50, 50)
    c.polygon([(18, 4), (32, 4), (28, 33), (22, 33)], BLUE_DARK)
    c.polygon([(19.5, 5.3), (30.5, 5.3), (26.8, 31.7), (23.2, 31.7)], BLUE)
    c.ellipse(25, 41.5, 5.5, 5.5, BLUE_DARK)
    c.ellipse(25, 41.5, 4.2, 4.2, BLUE)
    return c


def check():
    c = Canvas(50, 50)
    outlined(c, [(9, 27), (20, 39), (42, 11)], 7.5, RED_DARK, RED)
    return c


def error():
    c = Canvas(50, 50)
    c.stroke([(11, 10), (39, 40)], 10.5, RED_DARK)
    c.stroke([(39, 10), (11, 40)], 10.5, RED_DARK)
    c.stroke([(11, 10), (39, 40)], 8, RED)
    c.stroke([(39, 10), (11, 40)], 8, RED)
    return c


def dicy():
    c = Canvas(50, 50)
    c.rect(5, 5, 45, 45, GREY_DARK, 8)
    c.rect(7, 7, 43, 43, GREY, 6.5)
    c.rect(8, 8, 40, 40, GREY_LIGHT, 5.5)
    for x, y in ((15, 15), (33, 15), (24, 24), (15, 33), (33, 33)):
        c.ellipse(x, y, 3.6, 3.6, GREY_DARK)
    return c


def play():
    c = Canvas(50, 50)
    for x in (15, 31):
        c.ellipse(x, 13, 8.5, 8.5, GREY_DARK)
        c.ellipse(x, 13, 7, 7, GREY, hole=2.2)
    c.rect(5, 21, 37, 41, GREY_DARK, 3)
    c.rect(7, 23, 35, 39, GREY, 2)
    c.rect(10, 26, 22, 30, GREY_LIGHT, 1)
    c.polygon([(36, 27), (46, 22), (46, 40), (36, 35)], GREY_DARK)
    c.polygon([(37.5, 28.2), (44.5, 24.6), (44.5, 37.4), (37.5, 33.8)], GREY)
    c.rect(14, 41, 18, 47, GREY_DARK)
    c.rect(24, 41, 28, 47, GREY_DARK)
    return c


FOLDER_DARK, FOLDER, FOLDER_LIGHT = '#8A6410', '#E0B040', '#F8D878'


def folder_back(c, x, y, right):
    """Tab and body of a folder whose tab starts at (x, y)."""
    c.rect(x, y, x + 9, y + 4, FOLDER_DARK, 1.5)
    c.rect(x + 1, y + 1, x + 8, y + 4, FOLDER, 1)
    c.rect(x, y + 2.5, right, 21, FOLDER_DARK, 1)
    c.rect(x + 1, y + 3.5, right - 1, 20, FOLDER, 0.5)


def folder_closed():
    c = Canvas(25, 25)
    folder_back(c, 2, 5, 23)
    c.rect(3, 8.5, 22, 10.5, FOLDER_LIGHT)
    return c


def folder_open():
    c = Canvas(25, 25)
    folder_back(c, 1, 4, 19)
    c.rect(4, 9, 17, 12, '#FFFFFF')
    c.polygon([(5, 11), (24.5, 11), (20, 21.5), (0.5, 21.5)], FOLDER_DARK)
    c.polygon([(6, 12.2), (22.8, 12.2), (19.2, 20.3), (2.3, 20.3)], FOLDER_LIGHT)
    return c


# Stroke letters in a box one unit high (cap height); x-height 0.55.
def letter_e():
    return [[(0.04, 0.73), (0.5, 0.73)] + arc(0.27, 0.73, 0.25, 0, 180, 12)
            + arc(0.27, 0.73, 0.25, 180, 310, 10)]


GLYPHS = {
    'K': (0.62, [[(0, 0), (0, 1)], [(0.6, 0), (0.02, 0.6)], [(0.2, 0.42), (0.62, 1)]]),
    'e': (0.52, letter_e()),
    'l': (0.0, [[(0, 0), (0, 1)]]),
    'v': (0.5, [[(0, 0.45), (0.25, 1), (0.5, 0.45)]]),
    'o': (0.52, [arc(0.26, 0.725, 0.26, 0, 360, 28)]),
    'r': (0.36, [[(0, 0.45), (0, 1)], [(0, 0.68)] + arc(0.34, 0.74, 0.3, 180, 95, 8)]),
}


def draw_text(c, text, x, baseline, height, width, colour, gap):
    for ch in text:
        adv, strokes = GLYPHS[ch]
        for s in strokes:
            c.stroke([(x + px * height, baseline - height + py * height) for px, py in s], width,
                     colour)
        x += adv * height + width + gap
    return x


def text_width(text, height, width, gap):
    return sum(GLYPHS[ch][0] * height + width + gap for ch in text) - gap - width


def film_strip(c, y0, y1, width, hole_step):
    c.rect(0, y0, width, y1, '#303030')
    hole_h = (y1 - y0) * 0.42
    for x in range(4, int(width) - 4, hole_step):
        c.rect(x, y0 + (y1 - y0 - hole_h) / 2, x + hole_step * 0.5, y0 + (y1 - y0 + hole_h) / 2,
               '#F4F4F4', 1)


def logo():
    c = Canvas(147, 77)
    film_strip(c, 0, 16, 147, 11)
    film_strip(c, 61, 77, 147, 11)
    height, width, gap = 28, 5, 4
    x0 = (147 - text_width('Kelvore', height, width, gap)) / 2.0
    draw_text(c, 'Kelvore', x0 + 1.2, 56.2, height, width + 2.2, '#0E2C66', gap - 2.2)
    draw_text(c, 'Kelvore', x0 + 1.2, 56.2, height, width, '#2F6FD0', gap)
    return c


def trademark():
    c = Canvas(11, 6)
    c.pixels(['TTTTT.M...M',
              '..T...MM.MM',
              '..T...M.M.M',
              '..T...M...M',
              '..T...M...M',
              '..T...M...M'], {'T': '#202020', 'M': '#202020'})
    return c


def icon(size):
    c = Canvas(size, size)
    s = size / 32.0
    c.rect(1 * s, 1 * s, 31 * s, 31 * s, '#202020', 4 * s)
    for i in range(4):
        y = (4 + i * 7) * s
        for x in (3 * s, 26 * s):
            c.rect(x, y, x + 3 * s, y + 3.5 * s, '#F0F0F0', 0.6 * s)
    c.rect(8 * s, 3 * s, 24 * s, 29 * s, '#2F6FD0', 1.5 * s)
    w = max(1.3, 3.2 * s)
    for stroke in GLYPHS['K'][1]:
        c.stroke([(11.5 * s + px * 16 * s, 8 * s + py * 16 * s) for px, py in stroke], w, '#FFFFFF')
    return c


PICTURES = {
    'quest': quest, 'info': info, 'warn': warn, 'check': check, 'dicy': dicy, 'play': play,
    'error': error, 'folder_open': folder_open, 'folder_closed': folder_closed, 'logo': logo,
    'trademark': trademark,
    'klvre16': lambda: icon(16), 'klvre32': lambda: icon(32), 'klvre48': lambda: icon(48),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, draw in PICTURES.items():
        with open(os.path.join(here, name + '.xpm'), 'w') as out:
            out.write(draw().to_xpm(name))


if __name__ == '__main__':
    main()
