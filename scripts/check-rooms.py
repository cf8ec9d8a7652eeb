#!/usr/bin/env python3
"""Fails when a file of host/ includes a header of a room it may not use.

Each room of host/ is a folder; ROOMS below says which rooms each one may
include (its own always). Lower parts of the project (src/, modbus/, sim/,
include/) may not include host/ at all. docs/ARCHITECTURE.md draws the same
table.
"""
import os
import re
import sys

ROOMS = {
    'runtime': [],
    'unit_types': [],
    'input': [],
    'system': [],
    'bus': ['runtime', 'input'],
    'device_calls': ['runtime', 'input'],
    'history': ['system', 'input'],
    'board': ['bus', 'device_calls', 'unit_types', 'input'],
    'sinks': ['history', 'bus', 'device_calls', 'unit_types', 'system', 'input', 'runtime'],
    'web': ['board', 'device_calls', 'history', 'bus', 'unit_types', 'system', 'input'],
    'mqtt': ['board', 'device_calls', 'bus', 'unit_types', 'system', 'input'],
    'northbound': ['board', 'device_calls', 'bus', 'unit_types', 'system', 'input'],
    'notify': ['board', 'bus', 'unit_types', 'system', 'input'],
    'config': ['mqtt', 'northbound', 'notify', 'bus', 'unit_types', 'system', 'input', 'runtime'],
    'site': ['config', 'sinks', 'board', 'bus', 'device_calls', 'history', 'unit_types',
             'system', 'input', 'runtime'],
    'app': ['site', 'config', 'web', 'mqtt', 'northbound', 'notify', 'sinks', 'board', 'bus', 'device_calls',
            'history', 'unit_types', 'system', 'input', 'runtime'],
}
BELOW_HOST = ['src', 'modbus', 'sim', 'include']
INCLUDE = re.compile(r'^\s*#\s*include\s+"(host/[^"]+)"', re.M)


def room_of(path):
    parts = path.split('/')
    return parts[1] if len(parts) > 2 and parts[0] == 'host' else None


def faults(root):
    found = []
    for top in ['host'] + BELOW_HOST:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if not name.endswith(('.h', '.cpp')):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                room = room_of(path)
                if top == 'host' and room not in ROOMS:
                    found.append(f'{path}: not in a room of host/')
                    continue
                allowed = set(ROOMS.get(room, [])) | {room}
                with open(os.path.join(root, path), encoding='utf-8') as text:
                    for target in INCLUDE.findall(text.read()):
                        if room is None or room_of(target) not in allowed:
                            found.append(f'{path}: includes {target}')
    return found


if __name__ == '__main__':
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    problems = faults(root)
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)
