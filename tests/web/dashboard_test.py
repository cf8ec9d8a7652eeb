#!/usr/bin/python3
"""The dashboard in a real browser: headless Chromium, driven by Selenium,
against smdhost polling two simulated units (ventorq-sim over Modbus TCP).

    dashboard_test.py --smdhost PATH --sim PATH --artifacts DIR [--emulator CMD]

It changes the units under the host at run time (alarms raised and cleared
on the simulated unit's standard input) and waits for the page to follow,
each wait bounded generously and never a fixed sleep. Screenshots go to
DIR: dashboard.png and dashboard-unit.png at the end, dashboard-unit-off.png
of a card whose unit was switched off, and
dashboard-failure-TEST.png for a test that failed.

Exits with 77 (skipped, for CTest) when Chromium or its driver is not
installed.
"""
import argparse
import functools
import importlib.util
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
SKIPPED = 77

TOKEN = "dashboard-test-token"
# Markup in the site's name: the page is to show it as text.
SITE_NAME = 'Raum <b>A</b> & "机房"'
UNIT_2_NAME = 'CRAC-2 <b>north</b>'
# The simulated unit starts with its return-air set point at 24 °C.
START_SET_POINT = "24.0 °C"
RETURN_SET_POINT = "回风温度设定"
RETURN_TEMPERATURE = "回风温度"
RETURN_HUMIDITY = "回风湿度"
# Alarm coils of the simulated unit and the names the unit reports them by.
# The page names them in English unless the unit's own names are chosen.
COIL_DISCHARGE_LOCK = 12
DISCHARGE_LOCK = "排气高温锁定"
DISCHARGE_LOCK_WORDS = "High discharge temperature lockout"
COIL_FILTER = 19
FILTER = "滤网压差报警"
FILTER_WORDS = "Filter differential pressure high (filter clogged)"
FILTER_POINT = "602400101013"
# The unit's own switch commands.
SWITCH_ON = 100
SWITCH_OFF = 102

# Bounds for what the page is waited for: a round is about half a second,
# an alarm is committed within a round or two, a command within 10 s; the
# bounds leave room for a sanitizer build or an emulator on a busy machine.
WAIT_S = 90
START_WAIT_S = 120

args = None


class OutputLines:
    """A child's output read line by line on a thread of its own, so that
    the child never blocks on a full pipe and a test can wait for a line."""

    def __init__(self, stream):
        self.lines = []
        self.ended = False
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def wait_for(self, pattern, timeout, start=0):
        """The first match of `pattern` in a line from `start` on."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for line in self.lines[start:]:
                    match = expression.search(line)
                    if match:
                        return match
                left = deadline - time.monotonic()
                if left <= 0 or self.ended:
                    raise AssertionError(f"no line matching {pattern!r} within {timeout} s; "
                                         f"output:\n" + "\n".join(self.lines[-30:]))
                self.changed.wait(left)

    def count(self):
        with self.changed:
            return len(self.lines)

    def tail(self, n=30):
        with self.changed:
            return "\n".join(self.lines[-n:])


def artifact(name):
    os.makedirs(args.artifacts, exist_ok=True)
    return os.path.join(args.artifacts, name)


def screenshot_on_failure(test):
    """Keeps a screenshot and says what the host and the page said when
    `test` fails."""

    @functools.wraps(test)
    def run(self):
        try:
            test(self)
        except BaseException:
            cls = type(self)
            cls.browser.save_screenshot(artifact(f"dashboard-failure-{test.__name__}.png"))
            print(f"\n--- smdhost said:\n{cls.host_output.tail()}", file=sys.stderr)
            try:
                console = cls.console_entries()
            except Exception as error:  # the browser itself may be what failed
                console = f"(not readable: {error})"
            print(f"--- the page's console:\n{console}", file=sys.stderr)
            raise

    return run


class DashboardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        emulator = shlex.split(args.emulator) if args.emulator else []
        # Class cleanups run also when this fails half-way, last first.
        folder = tempfile.TemporaryDirectory(prefix="dashboard-test-")
        cls.addClassCleanup(folder.cleanup)
        folder = folder.name

        cls.sim = subprocess.Popen(
            emulator + [args.sim, "--tcp", "127.0.0.1:0", "--slaves", "1-2", "--control-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        cls.addClassCleanup(cls.stop, cls.sim, "ventorq-sim", None)
        cls.sim_output = OutputLines(cls.sim.stderr)
        sim_port = cls.sim_output.wait_for(r"Modbus TCP on 127\.0\.0\.1:(\d+)", START_WAIT_S)[1]

        token_file = os.path.join(folder, "token")
        with open(os.open(token_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as token:
            token.write(TOKEN + "\n")
        site_file = os.path.join(folder, "site.json")
        with open(site_file, "w", encoding="utf-8") as site:
            # The site file's listen address is replaced by --http's, which
            # takes any free port, on every address: the page is also
            # opened from this machine's non-loopback one.
            site.write(f"""{{
  "name": {json_text(SITE_NAME)},
  "interval": 0.5,
  "history": "history.db",
  "http": {{"listen": "127.0.0.1:8080", "tokenFile": "token"}},
  "buses": [{{"name": "lan", "tcp": "127.0.0.1:{sim_port}", "timeoutMs": 1000,
              "units": [{{"dataId": 1, "slave": 1}},
                        {{"dataId": 2, "slave": 2, "name": {json_text(UNIT_2_NAME)},
                          "location": "hall B"}}]}}]
}}
""")
        cls.host = subprocess.Popen(
            emulator + [args.smdhost, "--site", site_file, "--http", "0.0.0.0:0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True, cwd=folder)
        cls.host_output = OutputLines(cls.host.stderr)
        # Exit status 0: everything the host was to keep (history) was kept.
        cls.addClassCleanup(cls.stop, cls.host, "smdhost", cls.host_output)
        cls.http_port = cls.host_output.wait_for(r"smdhost: HTTP on 0\.0\.0\.0:(\d+)",
                                                 START_WAIT_S)[1]
        cls.base = f"http://127.0.0.1:{cls.http_port}/"

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--disable-gpu", "--window-size=1280,900", "--lang=en-US"):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.browser = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER),
                                       options=options)
        cls.addClassCleanup(cls.browser.quit)

    @classmethod
    def tearDownClass(cls):
        # The overview as the tests left it.
        cls.browser.get("about:blank")
        cls.browser.get(cls.base)
        try:
            cls.wait_until(lambda: cls.text(f"{cls.card(2)} dd[data-key]"))
        finally:
            cls.browser.save_screenshot(artifact("dashboard.png"))

    @staticmethod
    def stop(process, name, output):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        status = process.wait(timeout=START_WAIT_S)
        if output is not None and status != 0:
            raise AssertionError(f"{name} exited with {status}:\n{output.tail()}")

    # ---- helpers --------------------------------------------------------------

    @classmethod
    def wait_until(cls, condition, timeout=WAIT_S, what=None):
        from selenium.webdriver.support.ui import WebDriverWait
        from selenium.common.exceptions import StaleElementReferenceException
        return WebDriverWait(cls.browser, timeout, poll_frequency=0.2,
                             ignored_exceptions=[StaleElementReferenceException]).until(
                                 lambda _: condition(), what)

    # The page rebuilds a card's contents each round: what a test reads of
    # it is read in one script call, never through an element kept across
    # calls.
    @classmethod
    def text(cls, selector):
        """The text of the first element `selector` matches, or None."""
        return cls.browser.execute_script(
            "const e = document.querySelector(arguments[0]); return e && e.textContent;",
            selector)

    @classmethod
    def attribute(cls, selector, name):
        return cls.browser.execute_script(
            "const e = document.querySelector(arguments[0]); "
            "return e && e.getAttribute(arguments[1]);", selector, name)

    @classmethod
    def texts(cls, selector):
        return cls.browser.execute_script(
            "return Array.from(document.querySelectorAll(arguments[0]), (e) => e.textContent);",
            selector)

    @classmethod
    def box(cls, selector):
        """Where the element is drawn: {x, y, width, height} in CSS pixels."""
        return cls.browser.execute_script(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return {x: r.x, y: r.y, width: r.width, height: r.height};", selector)

    @staticmethod
    def card(data_id):
        return f'.card[data-unit="{data_id}"]'

    @classmethod
    def console_entries(cls):
        """The page's console. Raises when it cannot be read: an empty list
        would pass "no page errors" without looking."""
        return cls.browser.get_log("browser")

    def sim_control(self, line):
        """A line to the simulated unit, once it says it took it."""
        start = self.sim_output.count()
        self.sim.stdin.write(line + "\n")
        self.sim.stdin.flush()
        self.sim_output.wait_for(r"control: alarm \d+ (raised|cleared) on 1 unit", WAIT_S, start)

    def open_page(self, fragment=""):
        # From elsewhere: a new fragment alone would not load the page.
        self.browser.get("about:blank")
        self.browser.get(self.base + fragment)
        self.wait_until_live()

    def wait_until_live(self):
        self.wait_until(lambda: self.attribute("#feed", "data-feed") == "live",
                        what="the live feed connected")
        # A page loaded again would lose this: what changes later came live.
        self.browser.execute_script("window.loadedOnce = true;")

    def assert_not_reloaded(self):
        self.assertTrue(self.browser.execute_script("return window.loadedOnce === true;"),
                        "the page was loaded again")

    def card_value(self, data_id, key):
        return self.text(f'{self.card(data_id)} dd[data-key="{key}"]')

    def card_label(self, data_id, key):
        """What the card calls member `key`."""
        return self.browser.execute_script(
            "const value = document.querySelector(arguments[0]);"
            "return value && value.previousElementSibling.textContent;",
            f'{self.card(data_id)} dd[data-key="{key}"]')

    def card_alarms(self, data_id):
        selector = f'{self.card(data_id)} [data-field="alarms"]'
        return self.attribute(selector, "data-count"), self.text(selector)

    def unit_value(self, key):
        return self.text(f'#unit-values dd[data-key="{key}"]')

    def last_round(self, data_id):
        return self.text(f'{self.card(data_id)} [data-field="last-round"]')

    def assert_no_page_errors(self, expected=()):
        """Nothing went wrong in the page: no script error, no refused
        resource, no content the page's policy blocked; `expected` are
        parts of messages a test provoked on purpose."""
        errors = [entry["message"] for entry in self.console_entries()
                  if entry["level"] == "SEVERE"
                  and not any(part in entry["message"] for part in expected)]
        self.assertEqual(errors, [])

    @classmethod
    def served_type(cls, data_id):
        """The unit's type as the host serves it to the page."""
        with urllib.request.urlopen(f"{cls.base}api/units/{data_id}/type", timeout=WAIT_S) as answer:
            return json.load(answer)

    @classmethod
    def served_set_point(cls, data_id, key):
        """The command that sets member `key`, as the host serves it."""
        return next(c for c in cls.served_type(data_id)["commands"]
                    if c.get("setPoint", {}).get("key") == key)

    @staticmethod
    def set_point_form(key):
        return f'#unit-controls form[data-key="{key}"]'

    def use_token(self, token):
        """`token` in the unit view's token field, once the host has said
        what its role may do (the page hides the controls until then)."""
        from selenium.webdriver.common.keys import Keys
        field = self.browser.find_element("id", "token")
        if field.get_attribute("value") == token and self.role_known():
            return self.attribute("body", "data-role")
        field.clear()
        field.send_keys(token, Keys.TAB)  # leaving the field makes it the tab's token
        self.wait_until(self.role_known, what="the token's role")
        return self.attribute("body", "data-role")

    def role_known(self):
        return self.attribute("body", "data-role-state") == "known"

    def send_set_point(self, token, degrees):
        self.assertIn(self.use_token(token), ("operator", "admin"))
        form = self.set_point_form(RETURN_SET_POINT)
        set_point = self.browser.find_element("css selector", f"{form} input")
        set_point.clear()
        set_point.send_keys(str(degrees))
        self.browser.find_element("css selector", f"{form} button").click()
        # A move of more than a few degrees is asked about first: confirmed.
        if self.confirm_dialog_open():
            self.browser.find_element("id", "confirm-yes").click()

    def confirm_dialog_open(self):
        return self.browser.execute_script(
            "return document.getElementById('confirm-dialog').open;")

    def watch_posts(self, refuse=False):
        """Every request the page sends from now on, as it leaves. With
        `refuse`, none reaches the host: each is answered as a host answers
        a token it does not know (401)."""
        self.browser.execute_script("""
            window.posted = [];
            const send = window.fetch;
            const refuse = arguments[0];
            window.fetch = (url, options) => {
              if (options && options.method === 'POST') {
                window.posted.push([url, options.body]);
                if (refuse) {
                  return Promise.resolve(new Response(
                      JSON.stringify({error: 'a valid bearer token is needed'}),
                      {status: 401, headers: {'Content-Type': 'application/json'}}));
                }
              }
              return send(url, options);
            };""", refuse)
        return lambda: self.browser.execute_script("return window.posted;")

    def command_outcome(self, degrees):
        """The outcome the page shows of setting `degrees`, once it has one."""
        outcome = self.attribute("#command-result", "data-outcome")
        text = self.text("#command-result")
        if outcome in ("none", "pending") or f"{degrees} °C" not in text:
            return None
        return outcome, text

    # ---- the overview ------------------------------------------------------------

    @screenshot_on_failure
    def test_cards_follow_the_units_live(self):
        self.open_page()
        self.wait_until(lambda: self.text("#site-name") != "smdhost", what="the site's name")
        self.assertEqual(self.text("#site-name"), SITE_NAME)
        self.assertIsNone(self.text(".top b"), "the site's name went in as markup")

        # Both cards, with their values as numbers and units.
        for data_id in (1, 2):
            self.wait_until(lambda: self.card_value(data_id, RETURN_TEMPERATURE),
                            what=f"unit {data_id}'s values")
            self.assertEqual(self.attribute(self.card(data_id), "data-state"), "ok")
            self.assertRegex(self.card_value(data_id, RETURN_TEMPERATURE), r"^\d+\.\d °C$")
            self.assertRegex(self.card_value(data_id, RETURN_HUMIDITY), r"^\d+\.\d %RH$")
            # Named as the host's type of the unit names them: the site
            # keeps the default trends, every one of them a reading.
            for reading in self.served_type(data_id)["readings"]:
                self.assertEqual(self.card_label(data_id, reading["key"]), reading["label"])
            self.assertEqual(self.card_value(data_id, RETURN_SET_POINT), START_SET_POINT)
            self.assertEqual(self.card_alarms(data_id), ("0", "no active alarms"))
            # A part a card leaves out is not shown as "null".
            self.assertNotIn("null", self.text(self.card(data_id)))

        # Unit 1 has no name: its card is as it always was. Unit 2's title is
        # its name, as text, and its data id and location move below it.
        self.assertEqual(self.text(f"{self.card(1)} h2"), "Unit 1")
        self.assertEqual(self.text(f"{self.card(1)} .where"), "bus lan · slave 1")
        self.assertEqual(self.text(f"{self.card(2)} h2"), UNIT_2_NAME)
        self.assertIsNone(self.text(f"{self.card(2)} h2 b"), "the name went in as markup")
        self.assertEqual(self.text(f"{self.card(2)} .where"), "unit 2 · bus lan · slave 2 · hall B")

        # The last round moves on while the page stays loaded.
        before = self.last_round(1)
        self.assertRegex(before, r"^last round \d{4}-\d\d-\d\d \d\d:\d\d:\d\d")
        self.wait_until(lambda: self.last_round(1) != before, what="a later round on the card")
        self.assert_not_reloaded()

        # An alarm raised in unit 1 shows on its card alone, and goes when cleared.
        self.sim_control(f"alarm {COIL_DISCHARGE_LOCK} on 1")
        self.wait_until(lambda: self.card_alarms(1)[0] == "1", what="the alarm on the card")
        self.assertEqual(self.card_alarms(1), ("1", f"1 active alarm: {DISCHARGE_LOCK_WORDS}"))
        self.assertEqual(self.card_alarms(2), ("0", "no active alarms"))
        self.sim_control(f"alarm {COIL_DISCHARGE_LOCK} off 1")
        self.wait_until(lambda: self.card_alarms(1) == ("0", "no active alarms"),
                        what="the alarm gone from the card")
        self.assert_not_reloaded()
        self.assert_no_page_errors()

    @classmethod
    def switch_unit(cls, data_id, on):
        """Switches the unit on or off as a client of the API would, with
        the confirmation switching off asks for, and returns the outcome's
        meaning."""
        request = urllib.request.Request(
            f"{cls.base}api/units/{data_id}/commands", method="POST",
            data=json.dumps({"code": SWITCH_ON if on else SWITCH_OFF, "confirm": True}).encode(),
            headers={"Authorization": f"Bearer {TOKEN}", "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=WAIT_S) as answer:
            return json.load(answer).get("meaning")

    def card_glance(self, data_id):
        """What the card says at a glance: its state, its badge and its run state."""
        return (self.attribute(self.card(data_id), "data-state"),
                self.text(f'{self.card(data_id)} [data-field="state"]'),
                self.text(f'{self.card(data_id)} [data-field="run-state"]'))

    @screenshot_on_failure
    def test_cards_show_a_unit_switched_off_as_off(self):
        self.open_page()
        for data_id in (1, 2):
            self.wait_until(lambda: self.card_glance(data_id) == ("ok", "ok", "on, cooling"),
                            what=f"unit {data_id} on and cooling")
        try:
            self.assertEqual(self.switch_unit(1, False), "confirmed")
            self.wait_until(lambda: self.card_glance(1)[0] == "off", what="unit 1's card off")
            self.assertEqual(self.card_glance(1), ("off", "off", "off"))
            self.assertEqual(self.attribute(f'{self.card(1)} [data-field="run-state"]', "title"),
                             "停止 · 待机")
            self.assertEqual(self.card_glance(2), ("ok", "ok", "on, cooling"))
            # Not drawn like the unit that runs: an off card is no green OK.
            colour = ("return getComputedStyle(document.querySelector(arguments[0]))"
                      ".borderLeftColor;")
            self.assertNotEqual(self.browser.execute_script(colour, self.card(1)),
                                self.browser.execute_script(colour, self.card(2)))
            self.browser.save_screenshot(artifact("dashboard-unit-off.png"))
            # The unit view says so too.
            self.browser.find_element("css selector", self.card(1)).click()
            self.wait_until(lambda: self.text("#unit-state") == "off", what="the view's badge")
            self.assertEqual(self.text("#unit-run-state"), "off")
            self.assert_not_reloaded()
        finally:
            self.switch_unit(1, True)
        self.open_page()
        self.wait_until(lambda: self.card_glance(1) == ("ok", "ok", "on, cooling"),
                        what="unit 1 on again")
        self.assert_no_page_errors()

    @screenshot_on_failure
    def test_cards_take_one_column_on_a_phone(self):
        self.open_page()
        self.wait_until(lambda: self.card_value(2, RETURN_TEMPERATURE), what="the cards")
        overflow = "return document.documentElement.scrollWidth > window.innerWidth;"
        try:
            self.browser.set_window_size(390, 844)
            self.wait_until(lambda: self.box(self.card(2))["y"] > self.box(self.card(1))["y"],
                            what="the cards one under the other")
            first, second = self.box(self.card(1)), self.box(self.card(2))
            self.assertEqual(first["x"], second["x"])
            self.assertGreaterEqual(second["y"], first["y"] + first["height"])
            self.assertFalse(self.browser.execute_script(overflow),
                             "the page is wider than a phone")
        finally:
            self.browser.set_window_size(1280, 900)
        self.wait_until(lambda: self.box(self.card(2))["y"] == self.box(self.card(1))["y"],
                        what="the cards side by side on a laptop")
        self.assertFalse(self.browser.execute_script(overflow))

    # ---- the unit view -----------------------------------------------------------

    @screenshot_on_failure
    def test_unit_view_commands_with_the_token(self):
        self.open_page()
        self.wait_until(lambda: self.card_value(1, RETURN_SET_POINT), what="unit 1's card")
        self.browser.find_element("css selector", self.card(1)).click()
        self.wait_until(lambda: self.browser.current_url.endswith("#unit/1"))
        # The unit view is a link of its own: it comes back on reload.
        self.browser.refresh()
        self.wait_until_live()
        self.assertTrue(self.browser.find_element("id", "unit-view").is_displayed())
        self.assertFalse(self.browser.find_element("id", "overview").is_displayed())
        self.assertEqual(self.text("#unit-title"), "Unit 1")
        self.wait_until(lambda: self.unit_value(RETURN_SET_POINT) == START_SET_POINT,
                        what="the set point in the unit view")

        # Trend charts of the members, drawn from live rounds (Chart.js from
        # Debian, linear time axis).
        self.wait_until(lambda: len(self.texts("#charts canvas")) == 2,
                        what="the temperature and humidity charts")
        fewest_points = """return Math.min(...Array.from(
            document.querySelectorAll('#charts canvas'),
            (canvas) => Math.min(...Chart.getChart(canvas).data.datasets
                                      .map((d) => d.data.length))));"""
        self.wait_until(lambda: self.browser.execute_script(fewest_points) >= 2,
                        what="live points on every trend line")
        spans = """return Array.from(document.querySelectorAll('#charts canvas'), (canvas) => {
            const x = Chart.getChart(canvas).scales.x; return Math.round(x.max - x.min); });"""
        self.assertEqual(self.browser.execute_script(spans), [3600, 3600])
        self.browser.find_element("css selector", '[data-span="86400"]').click()
        self.wait_until(lambda: self.browser.execute_script(spans) == [86400, 86400],
                        what="the charts over the last day")
        self.assertEqual(self.attribute('[data-span="86400"]', "aria-pressed"), "true")
        self.assertEqual(self.attribute('[data-span="3600"]', "aria-pressed"), "false")

        # Without a token the view is read-only, and a wrong token leaves
        # it so: no control is offered, and nothing changes.
        self.assertEqual(self.use_token("not-the-token"), "none")
        form = self.set_point_form(RETURN_SET_POINT)
        self.assertFalse(self.browser.find_element("id", "unit-controls").is_displayed())
        self.assertTrue(self.browser.find_element("id", "role-note").is_displayed())
        self.assertIn("Read-only", self.text("#role-note"))
        for _ in range(2):
            seen = self.text("#unit-last-round")
            self.wait_until(lambda: self.text("#unit-last-round") != seen,
                            what="a round after the refusal")
        self.assertEqual(self.unit_value(RETURN_SET_POINT), START_SET_POINT)
        self.assertEqual(self.texts("#command-log li"), [])

        # With the token (the token file's: an admin) the controls come,
        # the unit confirms, and the new set point comes live.
        self.send_set_point(TOKEN, 22)
        self.assertTrue(self.browser.find_element("css selector", form).is_displayed())
        self.assertFalse(self.browser.find_element("id", "role-note").is_displayed())
        self.assertEqual(self.text("#who"), "admin (admin)")
        self.wait_until(lambda: self.command_outcome(22), what="the command's outcome")
        outcome, text = self.command_outcome(22)
        self.assertEqual(outcome, "confirmed", text)
        self.assertIn("Confirmed", text)
        self.wait_until(lambda: self.unit_value(RETURN_SET_POINT) == "22.0 °C",
                        what="the new set point in the unit view")
        log = self.texts("#command-log li")
        self.assertEqual(len(log), 1)
        command = self.served_set_point(1, RETURN_SET_POINT)
        self.assertRegex(log[0], rf"{re.escape(command['label'])} \(command {command['code']}\): "
                                 "confirmed$")
        # The audit trail in the unit's view, opened, names who sent it, and
        # the result.
        self.browser.find_element("css selector", "#unit-audit-panel summary").click()
        def audited():
            rows = self.texts("#unit-audit tbody tr")
            return (any("sent" in row and "admin (http from 127.0.0.1)" in row and "22 °C" in row
                        for row in rows)
                    and any(row.startswith(tuple("0123456789")) and "result" in row
                            for row in rows))
        self.wait_until(audited, what="the command and its result in the unit's audit trail")
        # The token stays in this tab's session only.
        self.assertEqual(self.browser.execute_script(
            "return sessionStorage.getItem('smdhost.token');"), TOKEN)
        self.assertEqual(self.browser.execute_script("return localStorage.length;"), 0)
        # The whole unit view, charts and history included.
        self.browser.set_window_size(1280, 1500)
        self.browser.save_screenshot(artifact("dashboard-unit.png"))
        self.browser.set_window_size(1280, 900)

        self.browser.find_element("css selector", "a.back").click()
        self.wait_until(lambda: self.browser.find_element("id", "overview").is_displayed())
        self.wait_until(lambda: self.card_value(1, RETURN_SET_POINT) == "22.0 °C",
                        what="22.0 on the card")
        self.assertEqual(self.card_value(2, RETURN_SET_POINT), START_SET_POINT)
        self.assert_not_reloaded()
        # The refusal's 401 was provoked on purpose.
        self.assert_no_page_errors(expected=("status of 401",))

    @screenshot_on_failure
    def test_unit_view_refuses_a_set_point_outside_the_served_limits(self):
        # Unit 2: the commands test above checks that its set point stays.
        self.open_page("#unit/2")
        command = self.served_set_point(2, RETURN_SET_POINT)
        limits = command["setPoint"]
        form = self.set_point_form(RETURN_SET_POINT)
        self.wait_until(lambda: self.attribute(f"{form} input", "max"), what="the set point field")
        self.assertEqual(self.attribute(form, "data-code"), str(command["code"]))
        self.assertEqual([self.attribute(f"{form} input", name) for name in ("min", "max", "step")],
                         [str(limits[name]) for name in ("min", "max", "step")])
        # What goes out is answered as a wrong token would be: the other
        # tests keep unit 2's set point where it starts.
        posted = self.watch_posts(refuse=True)
        refusal = f"from {limits['min']} to {limits['max']} {limits['unit']}"
        for value in (limits["min"] - 1, limits["max"] + 1, limits["min"] + 0.5):
            with self.subTest(value=value):
                self.send_set_point(TOKEN, value)
                self.wait_until(lambda: refusal in (self.text("#command-result") or ""),
                                what=f"{value} refused by the page")
                self.assertEqual(self.attribute("#command-result", "data-outcome"), "refused")
                self.assertIn("Nothing was sent", self.text("#command-result"))
                self.assertEqual(posted(), [])
                self.browser.execute_script(
                    "document.getElementById('command-result').textContent = '';")
        # The served maximum itself goes out (refused as above): the page's
        # limits are the served ones, not wider or narrower.
        self.send_set_point(TOKEN, limits["max"])
        self.wait_until(lambda: self.command_outcome(limits["max"]), what="the host's refusal")
        self.assertIn("token is not right", self.text("#command-result"))
        # From the start's 24 °C the maximum is a large move: confirmed.
        self.assertEqual(posted(), [["/api/units/2/commands",
                                     json.dumps({"code": command["code"],
                                                 "words": [limits["max"]], "confirm": True},
                                                separators=(",", ":"))]])
        self.browser.save_screenshot(artifact("dashboard-limits.png"))
        self.assert_no_page_errors(expected=("status of 401",))

    @screenshot_on_failure
    def test_switching_off_asks_first_naming_the_unit(self):
        # Unit 2, cancelled: the unit keeps running for the other tests.
        self.open_page("#unit/2")
        self.use_token(TOKEN)
        switch_off = '#unit-controls button[data-code="102"]'
        self.wait_until(lambda: self.browser.find_elements("css selector", switch_off),
                        what="the switch")
        posted = self.watch_posts()
        self.browser.find_element("css selector", switch_off).click()
        self.wait_until(self.confirm_dialog_open, what="the confirmation dialog")
        self.assertEqual(self.text("#confirm-question"),
                         f"Switch off unit 2 '{UNIT_2_NAME}'? It may stop its cooling.")
        self.browser.save_screenshot(artifact("dashboard-confirm-off.png"))
        self.browser.find_element("id", "confirm-no").click()
        self.wait_until(lambda: not self.confirm_dialog_open(), what="the dialog closed")
        # The dialog's close event comes as a task of its own after it
        # closed: the page says the outcome then.
        self.wait_until(lambda: self.attribute("#command-result", "data-outcome") != "none",
                        what="the outcome of the cancelled command")
        self.assertEqual(self.attribute("#command-result", "data-outcome"), "refused")
        self.assertIn("nothing was sent", self.text("#command-result"))
        self.assertEqual(posted(), [])
        # Nor did the host run it: it says every command it runs (unit 1 is
        # switched off and on by another test).
        with self.host_output.changed:
            self.assertFalse([line for line in self.host_output.lines
                              if line.startswith("unit 2 ") and "command 102" in line])

    @screenshot_on_failure
    def test_unit_view_shows_alarms_with_their_times(self):
        self.open_page("#unit/2")
        self.wait_until(lambda: self.text("#unit-alarms") == "none", what="no active alarms")
        # Acknowledging is an operator's: the button shows with the token.
        self.assertEqual(self.use_token(TOKEN), "admin")

        self.sim_control(f"alarm {COIL_FILTER} on 2")
        self.wait_until(lambda: self.text("#unit-alarms") != "none",
                        what="the alarm in the unit view")
        named = re.escape(f"{FILTER_WORDS} filter point {FILTER_POINT}")
        self.assertRegex(self.text("#unit-alarms"),
                         rf"^{named} since \d{{4}}-\d\d-\d\d \d\d:\d\d:\d\d Acknowledge$")
        self.assertEqual(self.attribute("#unit-alarms .alarm-name", "title"), FILTER)
        history = lambda: self.texts("#alarm-history tbody tr")
        self.assertRegex(history()[0], rf"\d\d:\d\d:\d\d{named}raised$")

        # Acknowledged with a note: the button asks for it, and the
        # acknowledgement replaces the button.
        self.browser.find_element("css selector", "#unit-alarms button.acknowledge").click()
        self.wait_until(lambda: self.prompt_open(), what="the note's prompt")
        prompt = self.browser.switch_to.alert
        prompt.send_keys("filter ordered")
        prompt.accept()
        self.wait_until(lambda: "acknowledged by" in self.text("#unit-alarms"),
                        what="the acknowledgement beside the alarm")
        self.assertRegex(self.text("#unit-alarms"),
                         r"acknowledged by admin at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d: "
                         r"“filter ordered”$")

        self.sim_control(f"alarm {COIL_FILTER} off 2")
        self.wait_until(lambda: self.text("#unit-alarms") == "none", what="the alarm gone")
        self.wait_until(lambda: history()[0].endswith(f"{FILTER_POINT}cleared"),
                        what="the clearing in the alarm history")
        # Read again from the history: how long it lasted and who saw it.
        self.browser.find_element("css selector", "[data-span='86400']").click()
        self.wait_until(lambda: "acknowledged by admin" in history()[0],
                        what="the acknowledgement in the alarm history")
        self.assertRegex(history()[0], rf"{FILTER_POINT}cleared(\d+ s|\d+ min.*)acknowledged")
        # The CSV links follow the span shown: the last day.
        link = self.attribute("#export-alarms", "href")
        self.assertIn("unit=2&what=alarms", link)
        span = dict(part.split("=") for part in link.split("?")[1].split("&"))
        self.assertEqual(int(span["to"]) - int(span["from"]), 86400)
        # Unit 1's card never showed unit 2's alarm.
        self.browser.find_element("css selector", "a.back").click()
        self.wait_until(lambda: self.browser.find_element("id", "overview").is_displayed())
        self.assertEqual(self.card_alarms(1), ("0", "no active alarms"))
        self.assert_no_page_errors()

    # ---- words ---------------------------------------------------------------------

    def prompt_open(self):
        try:
            self.browser.switch_to.alert
            return True
        except Exception:
            return False

    def named(self, selector):
        """What an element says and what its hover text says."""
        return self.text(selector), self.attribute(selector, "title")

    def member_name(self, key):
        """The unit view's name of member `key`, and its hover text."""
        return self.browser.execute_script(
            "const value = document.querySelector(arguments[0]);"
            "const name = value && value.previousElementSibling;"
            "return name && [name.textContent, name.getAttribute('title')];",
            f'#unit-values dd[data-key="{key}"]')

    @screenshot_on_failure
    def test_words_name_the_units_things_in_english_or_its_own(self):
        from selenium.webdriver.support.ui import Select
        self.open_page("#unit/1")
        self.wait_until(lambda: self.unit_value(RETURN_TEMPERATURE), what="the unit's values")
        self.sim_control(f"alarm {COIL_DISCHARGE_LOCK} on 1")
        try:
            self.wait_until(lambda: self.text("#unit-alarms .alarm-name"), what="the alarm")
            # English first, the unit's own name on hovering.
            self.assertEqual(self.member_name(RETURN_TEMPERATURE),
                             ["Return air temperature", RETURN_TEMPERATURE])
            form = self.set_point_form(RETURN_SET_POINT)
            self.assertEqual(self.text(f"{form} label"),
                             f"Return air temperature set point ({RETURN_SET_POINT})")
            self.assertEqual(self.named("#unit-alarms .alarm-name"),
                             (DISCHARGE_LOCK_WORDS, DISCHARGE_LOCK))
            self.assertEqual(self.text("#unit-alarms .alarm-group"), "compressor")
            self.assertEqual(self.text("#unit-alarms .alarm-point"), "point 602400101008")
            # Every command the unit takes is explained by its code.
            served = {c["code"]: c for c in self.served_type(1)["commands"]}
            codes = self.browser.execute_script(
                "return Array.from(document.querySelectorAll('dl.command-codes dt'), (dt) =>"
                "  [Number(dt.dataset.code), dt.textContent, dt.nextElementSibling.textContent]);")
            self.assertEqual([code for code, _, _ in codes], list(served))
            for code, name, explanation in codes:
                with self.subTest(code=code):
                    self.assertEqual(name, f"{code} {served[code]['label']}")
                    self.assertEqual(explanation, served[code]["explanation"])
            # A command's result in words, never the device call's numbers.
            self.use_token(TOKEN)
            self.browser.find_element(
                "css selector", f'#unit-controls button[data-code="{SWITCH_ON}"]').click()
            self.wait_until(lambda: self.texts("#command-log li"), what="the command seen")
            self.assertRegex(self.texts("#command-log li")[0],
                             rf"^\d\d:\d\d:\d\d Switch on \(command {SWITCH_ON}\): confirmed$")
            self.assertNotRegex(" ".join(self.texts("#command-log li")), r"\brc\b|\bout\b")
            self.browser.set_window_size(1280, 1500)
            self.browser.save_screenshot(artifact("dashboard-words.png"))
            self.browser.set_window_size(1280, 900)

            # The unit's own names chosen: kept in this browser, the page
            # read again with them first and the English on hovering.
            Select(self.browser.find_element("id", "language")).select_by_value("zh")
            self.wait_until(lambda: not self.browser.execute_script(
                "return window.loadedOnce === true;"), what="the page read again")
            self.wait_until_live()
            self.assertEqual(self.browser.execute_script(
                "return localStorage.getItem('smdhost.language');"), "zh")
            self.assertEqual(self.browser.execute_script(
                "return document.getElementById('language').value;"), "zh")
            self.wait_until(lambda: self.member_name(RETURN_TEMPERATURE),
                            what="the values in the unit's own names")
            self.assertEqual(self.member_name(RETURN_TEMPERATURE),
                             [RETURN_TEMPERATURE, "Return air temperature"])
            self.wait_until(lambda: self.text("#unit-alarms .alarm-name"), what="the alarm")
            self.assertEqual(self.named("#unit-alarms .alarm-name"),
                             (DISCHARGE_LOCK, DISCHARGE_LOCK_WORDS))
            self.wait_until(lambda: self.text(f"{form} label"), what="the controls")
            self.assertEqual(self.text(f"{form} label"),
                             f"{RETURN_SET_POINT} (Return air temperature set point)")
            def served_run_state():
                with urllib.request.urlopen(f"{self.base}api/units/1", timeout=WAIT_S) as answer:
                    run = json.load(answer)["runState"]
                own = (run["unitText"]["state"], run["unitText"]["mode"])
                return " · ".join(text for text in own if text), run["words"]
            self.wait_until(lambda: self.named("#unit-run-state") == served_run_state(),
                            what="the run state in the unit's own words")
            self.browser.set_window_size(1280, 1500)
            self.browser.save_screenshot(artifact("dashboard-words-zh.png"))
            self.browser.set_window_size(1280, 900)
            self.assert_no_page_errors()
        finally:
            # English again, and unit 1 without the alarm, for what follows.
            self.browser.execute_script("localStorage.removeItem('smdhost.language');")
            self.sim_control(f"alarm {COIL_DISCHARGE_LOCK} off 1")

    # ---- from another machine -------------------------------------------------

    @screenshot_on_failure
    def test_from_elsewhere_the_page_shows_the_site_only_with_the_token(self):
        address = non_loopback_address()
        if address is None:
            self.skipTest("this machine has no address but loopback")
        # Another origin than the other tests': a session storage of its own.
        self.browser.get("about:blank")
        self.browser.get(f"http://{address}:{self.http_port}/")
        sign_in_shown = "return !document.getElementById('sign-in').hidden;"
        self.wait_until(lambda: self.browser.execute_script(sign_in_shown),
                        what="the page asking for the token")
        self.assertIn("only with its token", self.text("#sign-in-note"))
        self.assertEqual(self.texts(".card"), [])
        self.assertEqual(self.attribute("#feed", "data-feed"), "lost")
        self.assertTrue(self.browser.find_element("id", "page-error").get_attribute("hidden"))

        def enter(token):
            field = self.browser.find_element("id", "sign-in-token")
            field.clear()
            field.send_keys(token)
            self.browser.find_element("id", "sign-in-send").click()

        # A wrong token is asked for again, saying so; still nothing shown.
        enter("guess")
        self.wait_until(lambda: self.browser.execute_script(sign_in_shown)
                        and "refused this token" in self.text("#sign-in-note"),
                        what="the wrong token refused")
        self.assertEqual(self.texts(".card"), [])

        # With the token the cards come, and stay live without reloading:
        # the stream carries the token too.
        enter(TOKEN)
        self.wait_until_live()
        self.assertFalse(self.browser.execute_script(sign_in_shown))
        self.wait_until(lambda: self.card_value(2, RETURN_TEMPERATURE), what="unit 2's values")
        before = self.last_round(1)
        self.wait_until(lambda: self.last_round(1) != before, what="a later round on the card")
        self.assert_not_reloaded()
        self.assertEqual(self.browser.execute_script(
            "return sessionStorage.getItem('smdhost.token');"), TOKEN)
        self.assert_no_page_errors(expected=("status of 401",))


def non_loopback_address():
    """An IPv4 address of this machine that is not loopback, or None."""
    try:
        listed = subprocess.run(["hostname", "-I"], capture_output=True, text=True,
                                check=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        return None
    return next((a for a in listed if re.fullmatch(r"\d+\.\d+\.\d+\.\d+", a)
                 and not a.startswith("127.")), None)


def json_text(text):
    return json.dumps(text, ensure_ascii=False)


def main():
    global args
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smdhost", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--emulator", default="", help="runs our programs (cross builds)")
    args, rest = parser.parse_known_args()
    # smdhost runs in a folder of its own.
    args.smdhost, args.sim = os.path.abspath(args.smdhost), os.path.abspath(args.sim)
    missing = [path for path in (CHROMIUM, CHROMEDRIVER) if not os.access(path, os.X_OK)]
    if missing:
        print(f"SKIPPED: {' and '.join(missing)} not installed (Debian's chromium and "
              "chromium-driver; scripts/install-deps.sh installs them)")
        return SKIPPED
    if importlib.util.find_spec("selenium") is None:
        print("python3-selenium is not installed (scripts/install-deps.sh installs it)")
        return 1
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
