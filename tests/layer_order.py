#!/usr/bin/env python3
"""Holds every include line and every link of the libraries to the map of the README.

The map ("How it fits together") lists the folders by layer, highest first, one layer a line; a library with
folders of its own (KORVA's, FVPlus's stages) has one line per folder. A file of one folder may include what lies in
its own folder or in a folder on a lower line, and nothing else; the bullets under the map that hold an arrow name
the only includes allowed against that order (the folders on the left may include the headers on the right). A
library's CMakeLists.txt may link only the libraries that lie wholly below its lowest folder, or the header-only
targets whose headers an exception lets it include. The rows after a blank line of the map are test peers: their
sources include nothing of the stack and they link none of its libraries. Tests, tools, benchmarks and fuzz targets
may cross the layers and are not read.

Usage: layer_order.py SOURCE_ROOT. Prints every include and link against the map and exits 1 when there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE = re.compile(r'\.(h|hpp|c|cpp|inl)$')
TICKED = re.compile(r'`([^`]+)`')
COMMAND = re.compile(r'([A-Za-z_][A-Za-z0-9_]*)\s*\(')
VARIABLE = re.compile(r'\$\{([A-Za-z0-9_]+)\}')


class MapError(Exception):
    pass


def read_map(root):
    """The layers (folder lists, highest first), the test peers (folders) and the exceptions ((folders, headers)
    pairs) of the README."""
    with open(os.path.join(root, 'README.md'), encoding='utf-8') as f:
        text = f.read()
    section = re.search(r'^## How it fits together\n(.*?)(?=^## )', text, re.M | re.S)
    if section is None:
        raise MapError('README.md has no section "How it fits together"')
    lines = section.group(1).split('\n')
    # The map is the first block of indented lines; a blank line inside it sets the test peers apart.
    start = next((i for i, line in enumerate(lines) if line.startswith('    ')), None)
    if start is None:
        raise MapError('the section "How it fits together" has no map')
    layers, peers = [], []
    i = end = start
    apart = False
    while i < len(lines) and (lines[i].startswith('    ') or not lines[i].strip()):
        line = lines[i]
        i += 1
        if not line.strip():
            apart = True
            continue
        end = i
        fields = re.split(r'\s{2,}', line.strip())
        # A line that starts a row names the row first; a continuation line starts with its folders.
        folders = fields[1] if not line.startswith('     ') and len(fields) > 1 else fields[0]
        row = [folder.rstrip('/') for folder in folders.split()]
        if apart:
            peers.extend(row)
        else:
            layers.append(row)
    # The bullets after the map, each with its continuation lines.
    bullets = []
    for line in lines[end:]:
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
    for folder in [f for layer in layers for f in layer] + peers:
        if not os.path.isdir(os.path.join(root, folder)):
            raise MapError('the map names %s/, which is no folder' % folder)
    return layers, peers, exceptions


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


def cmake_commands(path, known):
    """The commands of a CMakeLists.txt as (name, arguments) with ${VAR} expanded from known and the file's own set()
    lines; generator expressions and the variables neither sets are left out, but for a command's first word
    (a target name made in a function stays unexpanded)."""
    with open(path, encoding='utf-8') as f:
        text = '\n'.join(re.sub(r'(^|\s)#.*$', '', line) for line in f.read().split('\n'))
    commands = []
    pos = 0
    while True:
        m = COMMAND.search(text, pos)
        if m is None:
            break
        depth, j = 1, m.end()
        while j < len(text) and depth:
            depth += {'(': 1, ')': -1}.get(text[j], 0)
            j += 1
        commands.append((m.group(1).lower(), re.findall(r'"[^"]*"|[^\s"]+', text[m.end():j - 1])))
        pos = j
    variables = {k: [v] for k, v in known.items()}
    expanded = []
    for name, args in commands:
        words = []
        for n, arg in enumerate(args):
            arg = arg.strip('"')
            if n == 0 and '${' in arg:
                words.append(arg)
                continue
            while VARIABLE.search(arg):
                v = VARIABLE.search(arg)
                if v.group(1) not in variables:
                    arg = None
                    break
                arg = arg[:v.start()] + ' '.join(variables[v.group(1)]) + arg[v.end():]
            if arg is None or arg.startswith('$<'):
                continue
            words.extend(arg.split())
        if name == 'set' and words:
            variables[words[0]] = [w for w in words[1:] if w not in ('PARENT_SCOPE', 'CACHE')]
        expanded.append((name, words))
    return expanded


TARGET_KINDS = ('STATIC', 'SHARED', 'MODULE', 'OBJECT', 'INTERFACE')
LINK_WORDS = ('PUBLIC', 'PRIVATE', 'INTERFACE')


def read_targets(root, top):
    """The targets a folder's CMakeLists.txt makes of its own sources (not its tests'): {name: (kind, include
    folders, links)} with the links of korva_add_library and target_link_libraries."""
    path = os.path.join(root, top, 'CMakeLists.txt')
    if not os.path.isfile(path):
        return {}
    targets = {}
    includes = {}
    links = {}

    def own(sources):
        # Sources of the folder, none of them its tests'.
        return bool(sources) and not any(re.search(r'(^|/)tests/', s) for s in sources)

    known = {'CMAKE_CURRENT_SOURCE_DIR': top, 'PROJECT_SOURCE_DIR': '.', 'CMAKE_SOURCE_DIR': '.'}
    for name, words in cmake_commands(path, known):
        if not words or '$' in words[0]:
            continue
        target, rest = words[0], words[1:]
        if name == 'korva_add_library':
            targets[target] = 'library'
            key = None
            for w in rest:
                if w in ('LINKS', 'PRIVATE_LINKS', 'SOURCES'):
                    key = w
                elif w != 'MODULE' and key in ('LINKS', 'PRIVATE_LINKS'):
                    links.setdefault(target, []).append(w)
        elif name == 'add_library':
            kind = rest[0] if rest and rest[0] in TARGET_KINDS else 'STATIC'
            sources = [w for w in rest if w not in TARGET_KINDS]
            if kind in ('OBJECT', 'INTERFACE') or own(sources):
                targets[target] = kind
        elif name == 'add_executable':
            if own(rest):
                targets[target] = 'program'
        elif name == 'target_include_directories':
            includes.setdefault(target, []).extend(w for w in rest if w not in LINK_WORDS + ('SYSTEM', 'BEFORE'))
        elif name == 'target_link_libraries':
            links.setdefault(target, []).extend(w for w in rest if w not in LINK_WORDS)
    result = {}
    for target, kind in targets.items():
        dirs = [os.path.normpath(d) for d in includes.get(target, [])]
        # An interface target without headers of the folder's own (none, or its tests') is a test helper.
        if kind == 'INTERFACE' and not any(
                d == top or (d.startswith(top + '/') and not re.search(r'/tests(/|$)', d)) for d in dirs):
            continue
        result[target] = (kind, dirs, [w for w in links.get(target, []) if '${' not in w])
    return result


def main(root):
    root = os.path.abspath(root)
    try:
        layers, peers, exceptions = read_map(root)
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
    private = []
    for library in libraries:
        d = os.path.join(root, library)
        if os.path.isdir(os.path.join(d, 'include')):
            public.append(os.path.join(d, 'include'))
        elif not os.path.isdir(os.path.join(d, 'src')):
            public.append(d)
        if os.path.isdir(os.path.join(d, 'src')):
            private.append(os.path.join(d, 'src'))

    def resolve(including, quoted, name, own_top, everywhere=False):
        candidates = [os.path.join(os.path.dirname(including), name)] if quoted else []
        own = os.path.join(root, own_top)
        candidates += [os.path.join(own, p, name) for p in ('src', 'include', 'program')]
        candidates += [os.path.join(p, name) for p in public]
        if everywhere:
            candidates += [os.path.join(p, name) for p in private]
        for c in candidates:
            if os.path.isfile(c):
                return os.path.relpath(os.path.normpath(c), root)
        return None  # a system header

    def allowed(source_folder, name):
        for sources, headers in exceptions:
            if folder_of(source_folder, sources) is not None and name in headers:
                return True
        return False

    def sources_of(top, parts):
        for part in parts:
            for directory, subdirs, names in os.walk(part):
                subdirs[:] = sorted(s for s in subdirs if part != top or s not in ('tests', 'build'))
                for file_name in sorted(names):
                    if SOURCE.search(file_name):
                        yield os.path.join(directory, file_name)

    def include_lines(path):
        with open(path, encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m:
                    yield number, m.group(1) == '"', m.group(2)

    files = lines_read = 0
    for library in libraries:
        top = os.path.join(root, library)
        parts = [os.path.join(top, p) for p in ('src', 'include') if os.path.isdir(os.path.join(top, p))]
        if not parts:
            parts = [top]
        for path in sources_of(top, parts):
            rel = os.path.relpath(path, root)
            own = folder_of(rel, folders)
            if own is None:
                problems.append('%s lies in no folder of the map' % rel)
                continue
            files += 1
            for number, quoted, name in include_lines(path):
                lines_read += 1
                target = resolve(path, quoted, name, library)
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

    # The test peers include nothing of the stack, its libraries' sources included.
    for peer in peers:
        top = os.path.join(root, peer)
        parts = [os.path.join(top, p) for p in ('src', 'include', 'program') if os.path.isdir(os.path.join(top, p))]
        for path in sources_of(top, parts or [top]):
            rel = os.path.relpath(path, root)
            files += 1
            for number, quoted, name in include_lines(path):
                lines_read += 1
                target = resolve(path, quoted, name, peer, everywhere=True)
                theirs = folder_of(target, folders) if target is not None else None
                if theirs is not None:
                    problems.append('%s:%d: %s: the test peer %s/ includes %s/ of the stack' %
                                    (rel, number, name, peer, theirs))

    # Links: every target the libraries and the peers make, the folders of the map it stands for.
    made = {}
    for top in libraries + peers:
        for target, (kind, dirs, links) in read_targets(root, top).items():
            made[target] = (top, kind, dirs, links)

    def target_folders(target):
        top, kind, dirs, _ = made[target]
        if kind != 'INTERFACE':
            return [f for f in folders if library_of(f) == top] or [top]
        held = set()
        for d in dirs:
            held.update(f for f in folders if f.startswith(d + '/') or f == d)
            holder = folder_of(d, folders)
            if holder is not None:
                held.add(holder)
        return sorted(held)

    def header_allowed(library, folder):
        # An exception lets the library include a header of that folder.
        for sources, headers in exceptions:
            if folder_of(library, sources) is None:
                continue
            for header in headers:
                found = resolve(os.path.join(root, library, 'x'), False, header, library)
                if found is not None and folder_of(found, folders) == folder:
                    return True
        return False

    link_count = 0
    for target in sorted(made):
        top, kind, dirs, links = made[target]
        where = '%s/CMakeLists.txt: %s links' % (top, target)
        for linked in links:
            if linked not in made or made[linked][0] == top:
                continue
            link_count += 1
            if top in peers:
                problems.append('%s %s: the test peer %s/ links %s/ of the stack' % (where, linked, top, made[linked][0]))
                continue
            if made[linked][0] in peers:
                problems.append('%s %s, the test peer %s/' % (where, linked, made[linked][0]))
                continue
            lowest = min(rank[f] for f in folders if library_of(f) == top)
            for theirs in target_folders(linked):
                if theirs not in rank or rank[theirs] < lowest or header_allowed(top, theirs):
                    continue
                side = 'on the same line as' if rank[theirs] == lowest else 'above'
                problems.append('%s %s: %s/ lies %s %s/' % (where, linked, theirs, side, top))
                break

    for p in problems:
        print(p)
    print('layer order: %d include lines of %d files and %d links held to the map of %d layers, %d test peer%s and '
          '%d exceptions: %s' %
          (lines_read, files, link_count, len(layers), len(peers), '' if len(peers) == 1 else 's', len(exceptions),
           'none against it' if not problems else '%d against it' % len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    if len(sys.argv) != 2:
        print(__doc__.strip().split('\n')[-1])
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
