#!/usr/bin/env python3
"""Holds the layer test to the faults it is there to find: in a copy of the tree's README, build files and library
and test-peer sources, one fault of each kind is planted at a time, and layer_order.py must fail and name it; the
copy as it is must pass.

Usage: layer_order_faults.py SOURCE_ROOT (a unittest run).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, 'layer_order.py')
ROOT = None  # set from the command line
PEER = os.path.join('tools', 'scu-emulator')


def copy_tree(root, to):
    """README.md, and of every top folder and the test peer their CMakeLists.txt and sources (tests left out)."""
    shutil.copy(os.path.join(root, 'README.md'), to)
    tops = [e for e in os.listdir(root) if os.path.isfile(os.path.join(root, e, 'CMakeLists.txt'))] + [PEER]
    for top in tops:
        src = os.path.join(root, top)
        dst = os.path.join(to, top)
        os.makedirs(dst, exist_ok=True)
        shutil.copy(os.path.join(src, 'CMakeLists.txt'), dst)
        for part in ('src', 'include', 'program'):
            if os.path.isdir(os.path.join(src, part)):
                shutil.copytree(os.path.join(src, part), os.path.join(dst, part))
        # A header-only library keeps its headers at its top.
        for name in os.listdir(src):
            if os.path.isfile(os.path.join(src, name)) and name.endswith(('.h', '.cpp')):
                shutil.copy(os.path.join(src, name), dst)


def run(root):
    done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout


class PlantedFaults(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='layer-order-')
        self.tree = os.path.join(self.folder, 'tree')
        os.makedirs(self.tree)
        copy_tree(ROOT, self.tree)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def append(self, path, text):
        with open(os.path.join(self.tree, path), 'a', encoding='utf-8') as f:
            f.write(text)

    def include(self, path, header):
        # A line after the file's own includes; the script reads every line.
        self.append(path, '\n#include "%s"\n' % header)

    def assertNamed(self, *words):
        code, out = run(self.tree)
        self.assertEqual(code, 1, out)
        lines = [l for l in out.splitlines() if all(w in l for w in words)]
        self.assertEqual(len(lines), 1, 'no single line names %s in:\n%s' % (words, out))
        self.assertIn('1 against it', out.splitlines()[-1])

    def test_the_copy_as_it_is_passes(self):
        code, out = run(self.tree)
        self.assertEqual(code, 0, out)
        self.assertIn('none against it', out)

    def test_an_include_of_a_higher_folder(self):
        self.include('KORVA/src/settings/ScanSetting.cpp', 'scu/iScu.h')
        self.assertNamed('KORVA/src/settings/ScanSetting.cpp:', 'scu/iScu.h', 'KORVA/src/scu/ lies above')

    def test_a_library_linking_one_above_it(self):
        self.append('libkesp/CMakeLists.txt', '\ntarget_link_libraries(libkesp PRIVATE LibVesk)\n')
        self.assertNamed('libkesp/CMakeLists.txt: libkesp links LibVesk', 'LibVesk/ lies above libkesp/')

    def test_a_library_linking_one_on_its_own_line(self):
        self.append('Ethernet/CMakeLists.txt', '\ntarget_link_libraries(Netrova PRIVATE LibVesk)\n')
        self.assertNamed('Ethernet/CMakeLists.txt: Netrova links LibVesk', 'on the same line as Ethernet/')

    def test_a_processing_library_linking_the_api_beyond_its_headers(self):
        self.append('trelm/CMakeLists.txt', '\ntarget_link_libraries(trelm_objects PUBLIC KORVA)\n')
        self.assertNamed('trelm/CMakeLists.txt: trelm_objects links KORVA', 'lies above trelm/')

    def test_an_emulator_source_including_the_apis_folders(self):
        self.include(os.path.join(PEER, 'src', 'Frame.cpp'), 'scu/ScuTags.h')
        self.assertNamed('tools/scu-emulator/src/Frame.cpp:', 'scu/ScuTags.h', 'includes KORVA/src/scu/')

    def test_an_emulator_source_including_the_apis_records(self):
        self.include(os.path.join(PEER, 'program', 'main.cpp'), 'KORVA/KorvaTypes.h')
        self.assertNamed('tools/scu-emulator/program/main.cpp:', 'includes KORVA/include/KORVA/')

    def test_the_emulator_linking_a_library_of_the_stack(self):
        self.append(os.path.join(PEER, 'CMakeLists.txt'), '\ntarget_link_libraries(scuemu PRIVATE LibVesk)\n')
        self.assertNamed('tools/scu-emulator/CMakeLists.txt: scuemu links LibVesk', 'the test peer')

    def test_an_fvplus_stage_including_a_higher_stage(self):
        self.include('FVPlus/src/book_contours2/regionmap.cpp', 'fold_edges/InScribedGeometery.h')
        self.assertNamed('FVPlus/src/book_contours2/regionmap.cpp:', 'FVPlus/src/fold_edges/ lies above')

    def test_the_shared_base_including_the_engine(self):
        self.include('FVPlus/src/base/FvTrace.cpp', 'engine/TEXTCURVE.h')
        self.assertNamed('FVPlus/src/base/FvTrace.cpp:', 'FVPlus/src/engine/ lies above FVPlus/src/base/')


if __name__ == '__main__':
    if len(sys.argv) < 2:
        print(__doc__.strip().split('\n')[-1])
        sys.exit(2)
    ROOT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
