#!/usr/bin/env python3
"""The room check finds an arrow back up, a file outside any room and a
lower part of the project that reaches into host/, and passes what is
allowed."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(__file__), '..', '..', 'scripts', 'check-rooms.py')


def tree(files):
    root = tempfile.mkdtemp()
    for path, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), 'w', encoding='utf-8') as out:
            out.write(text)
    return root


def check(root):
    run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return run.returncode, sorted(run.stdout.split('\n')[:-1])


class CheckRoomsTest(unittest.TestCase):
    def test_allowed_includes_pass(self):
        root = tree({
            'host/site/site_run.cpp': '#include "host/board/site_board.h"\n#include "local.h"\n',
            'host/board/site_board.h': '#include "host/bus/round_report.h"\n#include <vector>\n',
            'host/bus/round_report.h': '#include "modbus/libmodbus_link.h"\n',
        })
        self.assertEqual(check(root), (0, []))

    def test_each_fault_is_named_by_file_and_include(self):
        root = tree({
            'host/board/site_board.h': '  #  include "host/site/site_run.h"\n',
            'host/stray.cpp': '',
            'modbus/link.cpp': '#include "host/bus/bus_worker.h"\n',
        })
        self.assertEqual(check(root), (1, [
            'host/board/site_board.h: includes host/site/site_run.h',
            'host/stray.cpp: not in a room of host/',
            'modbus/link.cpp: includes host/bus/bus_worker.h',
        ]))


if __name__ == '__main__':
    unittest.main()
