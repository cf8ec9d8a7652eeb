#!/usr/bin/env python3
"""What users read stays true to the program: the example site the README
shows passes smdhost --check, the man pages render without a warning, the
site file's man page names every member the site reader takes, and every
option of smdhost --help is described in the README or the docs it links."""
import argparse
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None

# The folders the service's example names that a test machine lacks: the
# state folder and the credentials systemd hands the service.
SERVICE_FOLDERS = ('/var/lib/smdhost/', '/run/credentials/smdhost.service/')

# The user's reference: the README and the docs it links to.
USER_DOCS = ('README.md', 'docs/command-line.md', 'docs/site-file.md', 'docs/modbus-server.md',
             'docs/events-and-history.md', 'docs/http-api.md', 'docs/mqtt.md',
             'docs/snmp.md')


def source(*parts):
    return os.path.join(ARGS.source, *parts)


def run_smdhost(*args):
    command = (shlex.split(ARGS.emulator) if ARGS.emulator else []) + [ARGS.smdhost, *args]
    return subprocess.run(command, capture_output=True, text=True, timeout=300)


def render(page):
    """The page as a reader sees it, and groff's warnings (all of them on)."""
    run = subprocess.run(['groff', '-man', '-Tutf8', '-ww', '-P', '-cbou', page],
                         capture_output=True, text=True, env={**os.environ, 'LC_ALL': 'C.UTF-8'})
    return run.returncode, run.stdout, run.stderr


def site_reader_members():
    """Every member name the site reader asks for, from its sources: the
    MemberReader calls, the tables of link, line and fault members, and the
    helpers that take a member's name."""
    patterns = [
        r'\.(?:Find|Require|Text|Number|Integer|Flag)\("([A-Za-z]+)"',
        r'(?:ReadUnitWords|ReadBound)\(reader, "([A-Za-z]+)"',
        r'\{"([A-Za-z]+)", &sim::FaultOptions::',
        r'constexpr char k\w*(?:Member|Key)\[\] = "([A-Za-z]+)"',
    ]
    members = set()
    files = glob.glob(source('host', 'config', '*.cpp')) + [source('host', 'bus', 'lost_after.cpp')]
    for path in files:
        with open(path, encoding='utf-8') as f:
            text = f.read()
        for pattern in patterns:
            members.update(re.findall(pattern, text))
        for table in re.findall(r'constexpr const char\* k\w*Members\[\] = \{([^}]*)\}', text):
            members.update(re.findall(r'"([A-Za-z]+)"', table))
    return members


class ExampleSiteTest(unittest.TestCase):
    def test_the_readme_shows_the_example_as_it_is(self):
        with open(source('README.md'), encoding='utf-8') as f:
            shown = re.findall(r'```json\n(.*?)```', f.read(), re.S)
        with open(source('docs', 'examples', 'three-buses.json'), encoding='utf-8') as f:
            self.assertIn(f.read(), shown)

    def test_the_readme_example_is_a_good_site(self):
        example = source('docs', 'examples', 'three-buses.json')
        with open(example, encoding='utf-8') as f:
            text = f.read()
        # The advice the example stands for: adapters by their stable names.
        serial = re.findall(r'"serial": "([^"]+)"', text)
        self.assertEqual(len(serial), 3)
        for device in serial:
            self.assertRegex(device, r'^/dev/serial/by-id/usb-.+-if0\d-port0$')

        folder = tempfile.mkdtemp(prefix='example-site-')
        try:
            for service_folder in SERVICE_FOLDERS:
                text = text.replace(service_folder, folder + '/')
            site = os.path.join(folder, 'three-buses.json')
            with open(site, 'w', encoding='utf-8') as f:
                f.write(text)
            token = os.path.join(folder, 'http-token')
            with open(os.open(token, os.O_WRONLY | os.O_CREAT, 0o600), 'w') as f:
                f.write('a-token\n')

            run = run_smdhost('--site', site, '--check')
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn('site plant: 3 buses, 12 units', run.stdout)
            for device in serial:
                self.assertIn('serial RTU on ' + device, run.stdout)
            self.assertIn(site + ': good', run.stdout)
            # A check writes nothing: no history or events file appears.
            self.assertEqual(sorted(os.listdir(folder)), ['http-token', 'three-buses.json'])
        finally:
            shutil.rmtree(folder)


@unittest.skipIf(shutil.which('groff') is None, 'groff is not installed')
class ManPageTest(unittest.TestCase):
    PAGES = ('smdhost.1', 'smdhost-site.5', 'ventorq-sim.1')

    def test_pages_render_without_warnings(self):
        for name in self.PAGES:
            with self.subTest(page=name):
                page = os.path.join(ARGS.man_dir, name)
                with open(page, encoding='utf-8') as f:
                    self.assertNotRegex(f.read(), r'@[A-Z_]+@', 'a template variable left')
                code, text, warnings = render(page)
                self.assertEqual((code, warnings), (0, ''))
                self.assertIn('NAME', text)

    def test_site_page_names_every_member_the_reader_takes(self):
        members = site_reader_members()
        # The scan itself still finds members of every level: the site's,
        # a bus's, a unit's, the simulation's, the outputs' and the config's.
        for known in ('buses', 'serial', 'baud', 'dataId', 'location', 'limits', 'max',
                      'noAnswer', 'maxMB', 'broker', 'listen', 'communicationLostAfter'):
            self.assertIn(known, members)
        _, text, _ = render(os.path.join(ARGS.man_dir, 'smdhost-site.5'))
        # A name groff broke at the end of a line is read whole again.
        text = re.sub(r'[\u2010-]\n\s*', '', text)
        words = set(re.findall(r'[A-Za-z]+', text))
        self.assertEqual(sorted(members - words), [])

    def test_command_page_points_to_the_site_page(self):
        _, text, _ = render(os.path.join(ARGS.man_dir, 'smdhost.1'))
        see_also = text.split('SEE ALSO', 1)[1]
        self.assertIn('smdhost-site(5)', see_also)


class OptionsDocumentedTest(unittest.TestCase):
    def test_every_option_of_help_is_in_the_user_docs(self):
        run = run_smdhost('--help')
        self.assertEqual(run.returncode, 0, run.stderr)
        options = set(re.findall(r'(?<![\w-])(--[a-z][a-z-]+)', run.stdout)) - {'--help'}
        self.assertGreater(len(options), 30)
        docs = ''
        for name in USER_DOCS:
            with open(source(name), encoding='utf-8') as f:
                docs += f.read()
        missing = sorted(o for o in options if not re.search(re.escape(o) + r'(?![\w-])', docs))
        self.assertEqual(missing, [])

    def test_every_route_is_in_the_http_reference(self):
        with open(source('host', 'web', 'web_routes.cpp'), encoding='utf-8') as f:
            routes = f.read()
        paths = set(re.findall(r'path == "(/[^"]*)"', routes))
        paths |= {'/api/units/ID/' + below for below in re.findall(r'below != "(\w+)"', routes)}
        self.assertGreater(len(paths), 10)
        with open(source('docs', 'http-api.md'), encoding='utf-8') as f:
            reference = f.read()
        missing = sorted(p for p in paths if not re.search(re.escape(p) + r'[`?]', reference))
        self.assertEqual(missing, [])

    def test_readme_links_lead_to_files(self):
        with open(source('README.md'), encoding='utf-8') as f:
            readme = f.read()
        for link in sorted(set(re.findall(r'\]\(([^)#]+)[)#]', readme))):
            if re.match(r'[a-z]+:', link):
                continue
            with self.subTest(link=link):
                self.assertTrue(os.path.exists(source(link)), link)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--smdhost', required=True)
    parser.add_argument('--source', required=True)
    parser.add_argument('--man-dir', required=True)
    parser.add_argument('--emulator')
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == '__main__':
    main()
