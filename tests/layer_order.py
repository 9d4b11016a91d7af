#!/usr/bin/env python3
"""Holds every include line of the libraries' src/ and include/ folders to the map of the README.

The map ("How it fits together") lists the folders by layer, highest first, one layer a line. A file of one folder
may include what lies in its own folder or in a folder on a lower line, and nothing else; the bullets under the map
that hold an arrow name the only includes allowed against that order (the folders on the left may include the
headers on the right). Tests, tools, benchmarks and fuzz targets may cross the layers and are not read.

Usage: layer_order.py SOURCE_ROOT. Prints every include against the map and exits 1 when there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE = re.compile(r'\.(h|hpp|c|cpp|inl)$')
TICKED = re.compile(r'`([^`]+)`')


class MapError(Exception):
    pass


def read_map(root):
    """The layers (folder lists, highest first) and the exceptions ((folders, headers) pairs) of the README."""
    with open(os.path.join(root, 'README.md'), encoding='utf-8') as f:
        text = f.read()
    section = re.search(r'^## How it fits together\n(.*?)(?=^## )', text, re.M | re.S)
    if section is None:
        raise MapError('README.md has no section "How it fits together"')
    lines = section.group(1).split('\n')
    # The map is the first block of indented lines.
    start = next((i for i, line in enumerate(lines) if line.startswith('    ')), None)
    if start is None:
        raise MapError('the section "How it fits together" has no map')
    layers = []
    i = start
    while i < len(lines) and lines[i].startswith('    '):
        line = lines[i]
        fields = re.split(r'\s{2,}', line.strip())
        # A line that starts a row names the row first; a continuation line starts with its folders.
        folders = fields[1] if not line.startswith('     ') and len(fields) > 1 else fields[0]
        layers.append([folder.rstrip('/') for folder in folders.split()])
        i += 1
    # The bullets after the map, each with its continuation lines.
    bullets = []
    for line in lines[i:]:
        if line.startswith('- '):
            bullets.append(line[2:])
        elif line.startswith('  ') and bullets:
            bullets[-1] += ' ' + line.strip()
        elif bullets and not line.strip():
            bullets.append('')
    exceptions = []
    for bullet in bullets:
        if '→' not in bullet:
            continue
        left, right = bullet.split('→', 1)
        right = right.split(':', 1)[0]
        exceptions.append(([t.rstrip('/') for t in TICKED.findall(left)], TICKED.findall(right)))
    for layer in layers:
        for folder in layer:
            if not os.path.isdir(os.path.join(root, folder)):
                raise MapError('the map names %s/, which is no folder' % folder)
    return layers, exceptions


def folder_of(path, folders):
    """The longest folder of the map that holds path (relative to the root), or None."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + '/'):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def library_of(folder):
    return folder.split('/')[0]


def main(root):
    root = os.path.abspath(root)
    try:
        layers, exceptions = read_map(root)
    except MapError as e:
        print('layer order: %s' % e)
        return 1
    rank = {}
    for depth, layer in enumerate(reversed(layers)):
        for folder in layer:
            rank[folder] = depth
    folders = list(rank)
    libraries = sorted({library_of(f) for f in folders})

    # Every library folder of the tree is on the map (a folder with a CMakeLists.txt and src/ or include/).
    problems = []
    for entry in sorted(os.listdir(root)):
        d = os.path.join(root, entry)
        if os.path.isfile(os.path.join(d, 'CMakeLists.txt')) and entry not in libraries and (
                os.path.isdir(os.path.join(d, 'src')) or os.path.isdir(os.path.join(d, 'include'))):
            problems.append('%s/ is a library the map does not show' % entry)

    # Where an include can come from besides the including file's own folder: the library's own src/ and
    # include/, then every library's include/ and the folders of header-only libraries without one.
    public = []
    for library in libraries:
        d = os.path.join(root, library)
        if os.path.isdir(os.path.join(d, 'include')):
            public.append(os.path.join(d, 'include'))
        elif not os.path.isdir(os.path.join(d, 'src')):
            public.append(d)

    def resolve(including, quoted, name, library):
        candidates = [os.path.join(os.path.dirname(including), name)] if quoted else []
        own = os.path.join(root, library)
        candidates += [os.path.join(own, 'src', name), os.path.join(own, 'include', name)]
        candidates += [os.path.join(p, name) for p in public]
        for c in candidates:
            if os.path.isfile(c):
                return os.path.relpath(os.path.normpath(c), root)
        return None  # a system header

    def allowed(source_folder, name):
        for sources, headers in exceptions:
            if folder_of(source_folder, sources) is not None and name in headers:
                return True
        return False

    files = lines_read = 0
    for library in libraries:
        top = os.path.join(root, library)
        parts = [os.path.join(top, p) for p in ('src', 'include') if os.path.isdir(os.path.join(top, p))]
        if not parts:
            parts = [top]
        for part in parts:
            for directory, subdirs, names in os.walk(part):
                subdirs[:] = sorted(s for s in subdirs if part != top or s not in ('tests', 'build'))
                for file_name in sorted(names):
                    if not SOURCE.search(file_name):
                        continue
                    path = os.path.join(directory, file_name)
                    rel = os.path.relpath(path, root)
                    own = folder_of(rel, folders)
                    if own is None:
                        problems.append('%s lies in no folder of the map' % rel)
                        continue
                    files += 1
                    with open(path, encoding='utf-8', errors='replace') as f:
                        for number, line in enumerate(f, 1):
                            m = INCLUDE.match(line)
                            if not m:
                                continue
                            lines_read += 1
                            name = m.group(2)
                            target = resolve(path, m.group(1) == '"', name, library)
                            if target is None:
                                continue
                            theirs = folder_of(target, folders)
                            if theirs is None or theirs == own:
                                continue
                            where = '%s:%d: %s' % (rel, number, name)
                            if library_of(theirs) != library and target.split('/')[1] == 'src':
                                problems.append('%s reaches into the src/ of %s/' % (where, library_of(theirs)))
                            elif rank[theirs] >= rank[own] and not allowed(own, name):
                                side = 'on the same line as' if rank[theirs] == rank[own] else 'above'
                                problems.append('%s: %s/ lies %s %s/' % (where, theirs, side, own))
    for p in problems:
        print(p)
    print('layer order: %d include lines of %d files held to the map of %d layers and %d exceptions: %s' %
          (lines_read, files, len(layers), len(exceptions),
           'none against it' if not problems else '%d against it' % len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    if len(sys.argv) != 2:
        print(__doc__.strip().split('\n')[-1])
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
