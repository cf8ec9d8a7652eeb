#!/usr/bin/python3
"""The dashboard shows what the token's role may do, in a real browser:
headless Chromium, driven by Selenium, against smdhost polling one
simulated unit (ventorq-sim over Modbus TCP), its tokens made by
`smdhost token add`.

    dashboard_roles_test.py --smdhost PATH --sim PATH --artifacts DIR [--emulator CMD]

Covers: a page without a token is read-only; a viewer's token shows no
command controls and says why; an operator's token shows them and its
command reaches the unit; the header names whose token it is. Each wait is
bounded generously and returns as soon as the page shows what is waited
for. Screenshots: dashboard-viewer.png, dashboard-operator.png, and
dashboard-failure-TEST.png for a test that failed.

Exits with 77 (skipped, for CTest) when Chromium or its driver is not
installed.
"""
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

import dashboard_test as page
from dashboard_test import OutputLines, artifact, screenshot_on_failure

WAIT_S = page.WAIT_S
START_WAIT_S = page.START_WAIT_S
RETURN_SET_POINT = page.RETURN_SET_POINT


class DashboardRolesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        emulator = shlex.split(page.args.emulator) if page.args.emulator else []
        folder = tempfile.TemporaryDirectory(prefix="dashboard-roles-test-")
        cls.addClassCleanup(folder.cleanup)
        cls.folder = folder.name

        cls.sim = subprocess.Popen(
            emulator + [page.args.sim, "--tcp", "127.0.0.1:0", "--slaves", "1",
                        "--control-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        cls.addClassCleanup(cls.stop, cls.sim, "ventorq-sim", None)
        cls.sim_output = OutputLines(cls.sim.stderr)
        sim_port = cls.sim_output.wait_for(r"Modbus TCP on 127\.0\.0\.1:(\d+)", START_WAIT_S)[1]

        tokens_file = os.path.join(cls.folder, "tokens")
        cls.tokens = {}
        for name, role in (("vera", "viewer"), ("otto", "operator"), ("ada", "admin")):
            added = subprocess.run(
                emulator + [page.args.smdhost, "token", "add", "--file", tokens_file, name, role],
                capture_output=True, text=True, timeout=START_WAIT_S, check=True)
            cls.tokens[name] = added.stdout.strip()
        site_file = os.path.join(cls.folder, "site.json")
        with open(site_file, "w", encoding="utf-8") as site:
            site.write(f"""{{
  "name": "roles",
  "interval": 0.5,
  "http": {{"listen": "127.0.0.1:8080", "tokensFile": "tokens"}},
  "buses": [{{"name": "lan", "tcp": "127.0.0.1:{sim_port}", "timeoutMs": 1000,
              "units": [{{"dataId": 1, "slave": 1}}]}}]
}}
""")
        cls.host = subprocess.Popen(
            emulator + [page.args.smdhost, "--site", site_file, "--http", "127.0.0.1:0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True, cwd=cls.folder)
        cls.host_output = OutputLines(cls.host.stderr)
        cls.addClassCleanup(cls.stop, cls.host, "smdhost", cls.host_output)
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

    def setUp(self):
        # Each test starts from a tab that holds no token.
        self.browser.get(self.base)
        self.browser.execute_script("sessionStorage.clear();")
        self.open_page("#unit/1")
        self.wait_until(lambda: self.browser.find_elements(
            "css selector", self.set_point_form(RETURN_SET_POINT)), what="the unit's controls")

    def controls_shown(self):
        return self.browser.find_element("id", "unit-controls").is_displayed()

    def audit_shown(self):
        return self.browser.find_element("id", "unit-audit-panel").is_displayed()

    def audit_export_shown(self):
        panel = self.browser.find_element("id", "unit-audit-panel")
        if panel.is_displayed() and panel.get_attribute("open") is None:
            panel.find_element("css selector", "summary").click()
        return self.browser.find_element("id", "export-audit").is_displayed()

    def commands_run(self):
        with self.host_output.changed:
            return [line for line in self.host_output.lines if "command 106" in line]

    @screenshot_on_failure
    def test_without_a_token_the_page_is_read_only(self):
        self.wait_until(self.role_known, what="the role asked for")
        self.assertEqual(self.attribute("body", "data-role"), "viewer")
        self.assertEqual(self.text("#who"), "local (viewer)")
        self.assertFalse(self.controls_shown())
        self.assertIn("Read-only", self.text("#role-note"))
        self.assert_no_page_errors()

    @screenshot_on_failure
    def test_a_viewer_sees_no_controls_and_an_operator_does(self):
        self.assertEqual(self.use_token(self.tokens["vera"]), "viewer")
        self.assertEqual(self.text("#who"), "vera (viewer)")
        self.assertFalse(self.controls_shown())
        self.assertFalse(self.browser.find_element(
            "css selector", f'{self.set_point_form(RETURN_SET_POINT)} button').is_displayed())
        self.assertTrue(self.browser.find_element("id", "role-note").is_displayed())
        self.assertFalse(self.audit_shown())
        self.assertEqual(self.text("#role-note"),
                         "Read-only for vera (viewer): enter an operator's token above to send "
                         "commands.")
        # The values are still there to read.
        self.wait_until(lambda: self.unit_value(RETURN_SET_POINT), what="the set point shown")
        self.browser.save_screenshot(artifact("dashboard-viewer.png"))

        self.assertEqual(self.use_token(self.tokens["otto"]), "operator")
        self.assertEqual(self.text("#who"), "otto (operator)")
        self.assertTrue(self.controls_shown())
        self.assertFalse(self.browser.find_element("id", "role-note").is_displayed())
        self.send_set_point(self.tokens["otto"], 23)
        self.wait_until(lambda: self.command_outcome(23), what="the command's outcome")
        outcome, text = self.command_outcome(23)
        self.assertEqual(outcome, "confirmed", text)
        self.assertEqual(len(self.commands_run()), 1, self.host_output.tail())
        self.browser.save_screenshot(artifact("dashboard-operator.png"))
        # The trail is an operator's to read, its export an admin's.
        self.assertTrue(self.audit_shown())
        self.assertFalse(self.audit_export_shown())
        self.assertEqual(self.use_token(self.tokens["ada"]), "admin")
        self.assertTrue(self.audit_export_shown())

        # Forgetting the token makes the page read-only again.
        self.browser.find_element("id", "forget-token").click()
        self.wait_until(lambda: self.role_known() and not self.controls_shown(),
                        what="the controls hidden again")
        self.assertEqual(self.text("#who"), "local (viewer)")
        self.assert_no_page_errors()


# The dashboard test's helpers, without its tests: they read this class's
# browser, host and simulator.
for _name in ("stop", "wait_until", "text", "attribute", "texts", "console_entries",
              "open_page", "wait_until_live", "assert_no_page_errors", "unit_value",
              "set_point_form", "use_token", "role_known", "send_set_point",
              "confirm_dialog_open", "command_outcome"):
    setattr(DashboardRolesTest, _name, page.DashboardTest.__dict__[_name])


if __name__ == "__main__":
    sys.exit(page.main())
