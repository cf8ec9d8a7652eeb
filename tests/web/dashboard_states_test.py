#!/usr/bin/python3
"""The dashboard's unit states in a real browser: headless Chromium, driven
by Selenium, against smdhost polling four simulated units (ventorq-sim over
Modbus TCP): three behind one simulator, the fourth alone behind another
that the tests stop (SIGSTOP: it no longer answers) and let go on.

    dashboard_states_test.py --smdhost PATH --sim PATH --artifacts DIR [--emulator CMD]

Covers what an operator must not mistake: an alarmed unit's card and the
header's count, the cards ordered worst first (or in the site file's
order), a lost unit's values greyed with their age, every card unknown
while the host is stopped or silent (SIGSTOP), and a trend line broken
where there were no rounds. Each wait is bounded generously and returns as soon as the page
shows what is waited for; none is a fixed sleep.

Screenshots go to DIR: dashboard-alarm.png, dashboard-lost.png,
dashboard-host-lost.png, dashboard-trend-gap.png, and
dashboard-failure-TEST.png for a test that failed.

Exits with 77 (skipped, for CTest) when Chromium or its driver is not
installed.
"""
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

import dashboard_test as page
from dashboard_test import OutputLines, artifact, screenshot_on_failure

RETURN_TEMPERATURE = page.RETURN_TEMPERATURE
COIL_DISCHARGE_LOCK = page.COIL_DISCHARGE_LOCK
WAIT_S = page.WAIT_S
START_WAIT_S = page.START_WAIT_S
ALL_UNITS = [1, 2, 3, 4]
# The unit behind the simulator the tests stop.
STOPPED_UNIT = 4
# What the browser says of reads a host that went away did not answer.
HOST_AWAY_ERRORS = ("ERR_CONNECTION_REFUSED", "ERR_CONNECTION_RESET",
                    "ERR_INCOMPLETE_CHUNKED_ENCODING", "ERR_TIMED_OUT")
ALARMED_UNIT = 3


class DashboardStatesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        cls.emulator = shlex.split(page.args.emulator) if page.args.emulator else []
        folder = tempfile.TemporaryDirectory(prefix="dashboard-states-test-")
        cls.addClassCleanup(folder.cleanup)
        cls.folder = folder.name

        cls.sim, cls.sim_output, lan_port = cls.start_sim("1-3")
        cls.lone_sim, _, west_port = cls.start_sim("1")
        cls.site_file = os.path.join(cls.folder, "site.json")
        with open(cls.site_file, "w", encoding="utf-8") as site:
            # Trend samples every second: a unit lost for a few seconds
            # leaves a gap in its history.
            site.write(f"""{{
  "name": "states",
  "interval": 0.5,
  "trendPeriod": 1,
  "history": "history.db",
  "buses": [{{"name": "lan", "tcp": "127.0.0.1:{lan_port}", "timeoutMs": 1000,
              "units": [{{"dataId": 1, "slave": 1}}, {{"dataId": 2, "slave": 2}},
                        {{"dataId": 3, "slave": 3}}]}},
            {{"name": "west", "tcp": "127.0.0.1:{west_port}", "timeoutMs": 500,
              "units": [{{"dataId": 4, "slave": 1}}]}}]
}}
""")
        cls.host = None
        cls.addClassCleanup(lambda: cls.stop_host())
        cls.start_host("127.0.0.1:0")
        cls.http_port = cls.host_output.wait_for(r"smdhost: HTTP on 127\.0\.0\.1:(\d+)",
                                                 START_WAIT_S)[1]
        cls.base = f"http://127.0.0.1:{cls.http_port}/"

        options = webdriver.ChromeOptions()
        options.binary_location = page.CHROMIUM
        for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--disable-gpu", "--window-size=1280,900", "--lang=en-US"):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.browser = webdriver.Chrome(service=Service(executable_path=page.CHROMEDRIVER),
                                       options=options)
        cls.addClassCleanup(cls.browser.quit)

    @classmethod
    def start_sim(cls, slaves):
        sim = subprocess.Popen(
            cls.emulator + [page.args.sim, "--tcp", "127.0.0.1:0", "--slaves", slaves,
                            "--control-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        # A stopped simulator is let go on first: SIGTERM waits for it.
        cls.addClassCleanup(cls.stop, sim, "ventorq-sim", None)
        cls.addClassCleanup(sim.send_signal, signal.SIGCONT)
        output = OutputLines(sim.stderr)
        port = output.wait_for(r"Modbus TCP on 127\.0\.0\.1:(\d+)", START_WAIT_S)[1]
        return sim, output, port

    @classmethod
    def start_host(cls, listen):
        cls.host = subprocess.Popen(
            cls.emulator + [page.args.smdhost, "--site", cls.site_file, "--http", listen],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True, cwd=cls.folder)
        cls.host_output = OutputLines(cls.host.stderr)

    @classmethod
    def stop_host(cls):
        if cls.host is not None:
            # Exit status 0: everything the host was to keep was kept.
            cls.stop(cls.host, "smdhost", cls.host_output)

    # ---- helpers --------------------------------------------------------------

    @classmethod
    def api(cls, path):
        with urllib.request.urlopen(cls.base + path, timeout=WAIT_S) as answer:
            return json.load(answer)

    @classmethod
    def unit_summary(cls, data_id):
        return next(u for u in cls.api("api/units") if u["dataId"] == data_id)

    def card_order(self):
        return [int(i) for i in self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#cards .card'),"
            " (card) => card.dataset.unit);")]

    def card_states(self):
        """Each card's state and badge, in the site file's order."""
        return [(self.attribute(self.card(i), "data-state"),
                 self.text(f'{self.card(i)} [data-field="state"]')) for i in ALL_UNITS]

    def header(self):
        return self.text("#site-states")

    def style(self, selector, prop, pseudo=None):
        return self.browser.execute_script(
            "return getComputedStyle(document.querySelector(arguments[0]), arguments[2])"
            "[arguments[1]];", selector, prop, pseudo)

    def open_all_ok(self, fragment=""):
        self.open_page(fragment)
        if not fragment:
            # Values are read once a client looks: they come after the states.
            self.wait_until(lambda: self.card_states() == [("ok", "ok")] * 4
                            and self.header() == "4 ok"
                            and all(self.card_value(i, RETURN_TEMPERATURE) for i in ALL_UNITS),
                            what="every unit ok, with its values")

    def count_card_moves(self):
        """Counts from now on every card the page inserts, moves or removes."""
        self.browser.execute_script("""
            window.cardMoves = 0;
            new MutationObserver((changes) => { window.cardMoves += changes.length; })
                .observe(document.getElementById('cards'), {childList: true});""")
        return lambda: self.browser.execute_script("return window.cardMoves;")

    def wait_for_rounds(self, data_id, n=2):
        for _ in range(n):
            seen = self.last_round(data_id)
            self.wait_until(lambda: self.last_round(data_id) != seen, what="a later round")

    def stop_lone_unit(self):
        self.lone_sim.send_signal(signal.SIGSTOP)

    def go_on_lone_unit(self):
        self.lone_sim.send_signal(signal.SIGCONT)

    def trend_line(self):
        """The first line of the first chart, as the page draws it."""
        return self.browser.execute_script(
            "const canvas = document.querySelector('#charts canvas');"
            "return canvas ? Chart.getChart(canvas).data.datasets[0].data : [];")

    # ---- an alarm, the header's count and the order ------------------------------

    @screenshot_on_failure
    def test_an_alarm_leads_the_cards_and_the_header_counts_it(self):
        self.open_all_ok()
        self.assertEqual(self.card_order(), ALL_UNITS)
        # Rounds alone never move a card.
        moves = self.count_card_moves()
        self.wait_for_rounds(1)
        self.assertEqual(moves(), 0)

        self.sim_control(f"alarm {COIL_DISCHARGE_LOCK} on {ALARMED_UNIT}")
        try:
            self.wait_until(lambda: self.card_order() == [3, 1, 2, 4],
                            what="the alarmed unit first")
            self.assertEqual(self.card_states(),
                             [("ok", "ok"), ("ok", "ok"), ("alarm", "alarm"), ("ok", "ok")])
            self.assertEqual(self.header(), "1 alarm · 3 ok")
            # Told apart without colour: the badge's mark and the border's weight.
            ok, alarmed = self.card(1), self.card(ALARMED_UNIT)
            for selector, prop, pseudo in (
                    (f'{ok} [data-field="state"]', "content", "::before"),
                    (ok, "borderLeftWidth", None), (ok, "borderTopWidth", None),
                    (ok, "borderLeftColor", None), (ok, "backgroundColor", None)):
                alarmed_selector = selector.replace(ok, alarmed)
                self.assertNotEqual(self.style(selector, prop, pseudo),
                                    self.style(alarmed_selector, prop, pseudo), prop)
            moved = moves()
            self.wait_for_rounds(1)
            self.assertEqual(moves(), moved, "cards moved on a round with no state changed")
            self.browser.save_screenshot(artifact("dashboard-alarm.png"))

            # On a phone the alarmed unit is in sight without scrolling.
            try:
                self.browser.set_window_size(390, 844)
                self.wait_until(lambda: self.box(self.card(1))["y"] > self.box(alarmed)["y"]
                                + self.box(alarmed)["height"], what="one column")
                self.assertLess(self.box(alarmed)["y"] + 40,
                                self.browser.execute_script("return window.innerHeight;"))
            finally:
                self.browser.set_window_size(1280, 900)

            # The site file's order, chosen, holds through a reload.
            self.browser.find_element("id", "keep-file-order").click()
            self.wait_until(lambda: self.card_order() == ALL_UNITS, what="the file's order")
            self.open_page()
            self.wait_until(lambda: self.attribute(alarmed, "data-state") == "alarm",
                            what="the alarm after the reload")
            self.assertTrue(self.browser.find_element("id", "keep-file-order").is_selected())
            self.assertEqual(self.card_order(), ALL_UNITS)
            self.browser.find_element("id", "keep-file-order").click()
            self.wait_until(lambda: self.card_order() == [3, 1, 2, 4], what="worst first again")
            self.assertEqual(self.browser.execute_script("return localStorage.length;"), 0)
        finally:
            self.sim_control(f"alarm {COIL_DISCHARGE_LOCK} off {ALARMED_UNIT}")
        self.wait_until(lambda: self.card_order() == ALL_UNITS and self.header() == "4 ok",
                        what="the alarm cleared, the file's order back")
        self.assert_not_reloaded()
        self.assert_no_page_errors()

    # ---- a lost unit ----------------------------------------------------------------

    def age_seconds(self):
        """The age the lost card shows, in seconds (under an hour), or None."""
        text = self.text(f'{self.card(STOPPED_UNIT)} [data-field="age"]') or ""
        match = re.fullmatch(r"values from (\d+) (s|min) ago", text)
        if not match:
            return None
        return int(match[1]) * (60 if match[2] == "min" else 1)

    @screenshot_on_failure
    def test_a_lost_units_values_are_greyed_with_their_age(self):
        self.open_all_ok()
        lost = self.card(STOPPED_UNIT)
        self.assertIsNone(self.text(f'{lost} [data-field="age"]'))
        self.stop_lone_unit()
        try:
            self.wait_until(lambda: self.attribute(lost, "data-state") == "lost",
                            what="the unit lost")
            self.assertEqual(self.text(f'{lost} [data-field="state"]'), "lost")
            self.assertEqual(self.card_order(), [4, 1, 2, 3])
            self.assertEqual(self.header(), "1 lost · 3 ok")
            # The last values stay, greyed; the others' are not.
            self.assertTrue(self.card_value(STOPPED_UNIT, RETURN_TEMPERATURE))
            dimmed = f'{lost} dd[data-key="{RETURN_TEMPERATURE}"]'
            self.assertLess(float(self.style(dimmed, "opacity")), 1)
            self.assertEqual(self.style(dimmed.replace(lost, self.card(1)), "opacity"), "1")
            self.assertNotEqual(self.style(lost, "borderLeftStyle"),
                                self.style(self.card(1), "borderLeftStyle"))

            # The age grows as time passes, by the host's clock: never more
            # than the host's time after it is read less the last round's
            # (a second for the round's time given in whole seconds).
            self.wait_until(lambda: self.age_seconds() is not None, what="the age")
            first = self.age_seconds()
            self.wait_until(lambda: (self.age_seconds() or 0) > first, what="the age growing")
            last_round = self.unit_summary(STOPPED_UNIT)["lastRoundEpoch"]
            shown = self.age_seconds()
            after = self.api("api/site")["now"]
            self.assertLessEqual(shown, after - last_round + 1)
            self.browser.save_screenshot(artifact("dashboard-lost.png"))
        finally:
            self.go_on_lone_unit()
        self.wait_until(lambda: self.attribute(lost, "data-state") == "ok"
                        and self.attribute(lost, "data-stale") is None,
                        what="the unit back")
        self.assertIsNone(self.text(f'{lost} [data-field="age"]'))
        self.wait_until(lambda: self.card_order() == ALL_UNITS, what="the file's order back")
        self.assert_not_reloaded()
        self.assert_no_page_errors()

    # ---- the host stopped -------------------------------------------------------------

    @screenshot_on_failure
    def test_every_card_is_unknown_while_the_host_is_stopped(self):
        self.open_all_ok()
        self.stop_host()
        try:
            self.wait_until(lambda: self.card_states() == [("unknown", "unknown")] * 4,
                            what="every card unknown")
            self.assertRegex(self.header(), r"^host unreachable since \d\d:\d\d:\d\d$")
            self.assertEqual(self.attribute("#site-states", "data-host"), "unreachable")
            # The values the page had stay, greyed, with their age.
            for data_id in ALL_UNITS:
                self.assertIsNotNone(self.attribute(self.card(data_id), "data-stale"))
            self.browser.save_screenshot(artifact("dashboard-host-lost.png"))
            # Another try that fails keeps the time it was first missed.
            since = self.header()
            feed = self.text("#feed")
            self.wait_until(lambda: self.text("#feed") != feed, what="another try")
            self.wait_until(lambda: self.text("#feed").startswith("disconnected"),
                            what="that try failed")
            self.assertEqual(self.header(), since)
        finally:
            self.start_host(f"127.0.0.1:{self.http_port}")
            self.host_output.wait_for(r"smdhost: HTTP on", START_WAIT_S)
        # The page finds the host again by itself, and follows it.
        self.wait_until(lambda: self.attribute("#feed", "data-feed") == "live",
                        what="the stream back")
        self.wait_until(lambda: self.card_states() == [("ok", "ok")] * 4
                        and self.header() == "4 ok", what="the cards following the host")
        self.wait_for_rounds(1)
        self.assert_not_reloaded()
        self.assert_no_page_errors(expected=HOST_AWAY_ERRORS)

    @screenshot_on_failure
    def test_every_card_is_unknown_while_the_host_is_silent(self):
        """A host stopped dead (SIGSTOP; a network that drops everything is
        the same to the page) breaks no connection: the page tells it by
        the stream's silence, past the host's keep-alives."""
        self.open_all_ok()
        self.host.send_signal(signal.SIGSTOP)
        try:
            self.wait_until(lambda: self.card_states() == [("unknown", "unknown")] * 4,
                            what="every card unknown")
            self.assertRegex(self.header(), r"^host unreachable since \d\d:\d\d:\d\d$")
        finally:
            self.host.send_signal(signal.SIGCONT)
        self.wait_until(lambda: self.card_states() == [("ok", "ok")] * 4
                        and self.header() == "4 ok", what="the cards following the host")
        self.assert_not_reloaded()
        self.assert_no_page_errors(expected=HOST_AWAY_ERRORS)

    # ---- trends ------------------------------------------------------------------------

    @screenshot_on_failure
    def test_a_trend_breaks_where_the_unit_had_no_rounds(self):
        self.open_all_ok(f"#unit/{STOPPED_UNIT}")
        self.wait_until(lambda: len(self.trend_line()) >= 2, what="points on the trend")
        gap_after = self.api(f"api/units/{STOPPED_UNIT}/trend?key="
                             + urllib.parse.quote(RETURN_TEMPERATURE))["gapAfter"]
        self.stop_lone_unit()
        try:
            self.wait_until(lambda: self.text("#unit-state") == "lost", what="the unit lost")
            went = self.unit_summary(STOPPED_UNIT)["lastRoundEpoch"]
            # Out for longer than a gap, by the host's own clock.
            self.wait_until(lambda: self.api("api/site")["now"] > went + gap_after + 1,
                            what="the outage longer than a gap")
        finally:
            self.go_on_lone_unit()
        self.wait_until(lambda: self.text("#unit-state") == "ok", what="the unit back")
        self.wait_until(lambda: self.unit_summary(STOPPED_UNIT)["lastRoundEpoch"] > went,
                        what="a round after the outage")
        back = self.unit_summary(STOPPED_UNIT)["lastRoundEpoch"]

        def breaks():
            return [p["x"] for p in self.trend_line() if p["y"] is None]

        # Drawn live: the line breaks once within the outage.
        self.wait_until(lambda: any(p["x"] >= back and p["y"] is not None
                                    for p in self.trend_line()),
                        what="a live point after the outage")
        self.assertEqual(len([x for x in breaks() if went < x < back]), 1,
                         (went, breaks(), back))
        # Drawn from the history, read anew: the same.
        self.open_page(f"#unit/{STOPPED_UNIT}")
        self.wait_until(lambda: breaks(), what="the break in the history")
        self.assertTrue(any(went < x < back for x in breaks()), (went, breaks(), back))
        self.assertEqual(self.browser.execute_script(
            "return Chart.getChart(document.querySelector('#charts canvas'))"
            ".data.datasets[0].spanGaps;"), False)
        # The screenshot shows the outage close up: an hour's axis would
        # make a few seconds' break a hair. The stream let go of first (as
        # a page put away does), or the next round would set the hour back.
        self.browser.set_window_size(1280, 1500)
        self.browser.execute_script("""
            window.dispatchEvent(new PageTransitionEvent('pagehide'));
            for (const canvas of document.querySelectorAll('#charts canvas')) {
              const chart = Chart.getChart(canvas);
              Object.assign(chart.options.scales.x, {min: arguments[0], max: arguments[1],
                                                     afterBuildTicks: undefined});
              chart.options.scales.x.ticks.callback =
                  (value) => new Date(value * 1000).toLocaleTimeString('en-GB');
              chart.update('none');
            }""", went - 20, back + 20)
        self.browser.save_screenshot(artifact("dashboard-trend-gap.png"))
        self.browser.set_window_size(1280, 900)
        self.assert_no_page_errors()

    def test_thinning_a_long_trend_keeps_its_breaks(self):
        """The page's own thinning of a day of samples: Chart.js's would
        drop a break and draw across the outage."""
        self.open_page()
        result = self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            import('/static/trend_gaps.js').then(({thinned, withGaps}) => {
              const day = [];
              for (let x = 0; x < 8640; ++x) {
                if (x < 4000 || x > 4100) day.push({x: x * 10, y: Math.sin(x / 50)});
              }
              day.push({x: 86400, y: 99});  // a peak at the end
              const lined = withGaps(day, 30);
              const thin = thinned(lined, 1200);
              done({
                breaks: lined.filter((p) => p.y === null).map((p) => p.x),
                thinBreaks: thin.filter((p) => p.y === null).map((p) => p.x),
                thinLength: thin.length,
                thinMax: Math.max(...thin.filter((p) => p.y !== null).map((p) => p.y)),
                ordered: thin.every((p, i) => i === 0 || thin[i - 1].x < p.x),
                unknownSpacing: withGaps(day, undefined).length,
                short: thinned(lined.slice(0, 10), 1200).length,
              });
            });""")
        # One outage, from sample 3999 to 4101.
        self.assertEqual(result["breaks"], [(39990 + 41010) / 2])
        self.assertEqual(result["thinBreaks"], result["breaks"])
        self.assertLessEqual(result["thinLength"], 1200 + 2)
        self.assertEqual(result["thinMax"], 99)
        self.assertTrue(result["ordered"])
        self.assertEqual(result["unknownSpacing"], 8640 - 101 + 1)
        self.assertEqual(result["short"], 10)


# The dashboard test's helpers, without its tests: they read this class's
# browser, host and simulator.
for _name in ("stop", "wait_until", "text", "attribute", "texts", "box", "card",
              "console_entries", "open_page", "wait_until_live", "assert_not_reloaded",
              "card_value", "last_round", "assert_no_page_errors", "sim_control"):
    setattr(DashboardStatesTest, _name, page.DashboardTest.__dict__[_name])


if __name__ == "__main__":
    sys.exit(page.main())
