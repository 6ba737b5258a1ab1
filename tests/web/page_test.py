"""The page in headless Chromium, driven by Selenium, served from 127.0.0.1.

    page_test.py --page DIR --one-page FILE --axe axe.min.js --runner vicsek-szalay-run --screenshot FILE
"""

import argparse
import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import struct
import unittest
import zlib

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

from page_browser import serve, start_browser

ARGS = None


def png_texts(png):
    """The iTXt chunks of a PNG file, each checked against its CRC."""
    texts = {}
    at = 8
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", png[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body), f"bad CRC in {kind}"
        if kind == b"iTXt":
            keyword, rest = body.split(b"\0", 1)
            texts[keyword.decode()] = rest[2:].split(b"\0", 2)[2].decode()
        at += 12 + length
    return texts


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="vsm-page-test-")
        cls.root = os.path.join(cls.scratch, "page")
        shutil.copytree(ARGS.page, cls.root)
        cls.one_page = os.path.join(cls.scratch, "vicsek-szalay.html")
        shutil.copy(ARGS.one_page, cls.one_page)
        cls.server, cls.base = serve(cls.root)
        cls.browser = start_browser(os.path.join(cls.scratch, "profile"), ARGS.chromium, ARGS.chromedriver)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    # A threshold that no neighbourhood reaches keeps the default world
    # running for as long as a test needs it.
    def tearDown(self):
        # The last one stays: the seeded run's field, or what a failure left.
        self.browser.save_screenshot(ARGS.screenshot)

    def open(self, query="?threshold=100000"):
        self.browser.get(self.base + "index.html" + query)
        self.wait_for(lambda: self.label() != "lbl_Steps" or self.form("running") == "0", 20)

    def find(self, element_id):
        return self.browser.find_element(By.ID, element_id)

    def label(self):
        return self.find("lbl_Steps").text

    def form(self, key):
        return self.find("Form1").get_attribute(f"data-{key}")

    def wait_for(self, condition, seconds=10):
        return WebDriverWait(self.browser, seconds, poll_frequency=0.02).until(lambda _: condition())

    def pause(self):
        if self.form("running") == "1":
            self.find("B_stop").click()
        self.wait_for(lambda: self.form("running") == "0")
        # The frame that was under way when the click came has shown its steps.
        time.sleep(0.1)

    def reports(self):
        return int(self.find("ErrorBox").get_attribute("data-reports") or 0)

    def type_and_press(self, field_id, text, button_id):
        field = self.find(field_id)
        field.clear()
        field.send_keys(text)
        self.find(button_id).click()
        return field

    def set_text(self, field_id, text):
        """The field's text replaced at once, as a paste over it would."""
        self.browser.execute_script("""
            const field = document.getElementById(arguments[0]);
            field.value = arguments[1];
            field.dispatchEvent(new Event('input'));""", field_id, text)

    def steps(self, count):
        """So many single steps, each a click handled before the next, and the
        frame that shows them."""
        self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            for (let i = 0; i < arguments[0]; ++i) document.getElementById('B_step').click();
            requestAnimationFrame(() => requestAnimationFrame(done));""", count)

    def saved(self, button_id):
        """The file the button saves, caught on its way out: its name and bytes."""
        name, data = self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const create = URL.createObjectURL, click = HTMLAnchorElement.prototype.click;
            URL.createObjectURL = (blob) => {
              URL.createObjectURL = create;
              HTMLAnchorElement.prototype.click = async function () {
                HTMLAnchorElement.prototype.click = click;
                const bytes = new Uint8Array(await blob.arrayBuffer());
                let text = '';
                for (const b of bytes) text += String.fromCharCode(b);
                done([this.download, btoa(text)]);
              };
              return 'about:blank';
            };
            document.getElementById(arguments[0]).click();""", button_id)
        return name, base64.b64decode(data)

    def close_report(self, message):
        self.wait_for(self.dialog_open)
        self.assertEqual(self.find("ErrorText").text, message)
        self.find("ErrorOk").click()

    def dialog_open(self):
        return self.browser.execute_script("return document.getElementById('ErrorBox').open")

    def test_runs_and_counts_steps(self):
        self.open()
        first = int(self.wait_for(lambda: self.label().isdigit() and self.label()))
        self.wait_for(lambda: int(self.label()) > first)

    def test_one_step_advances_by_one(self):
        self.open()
        self.pause()
        before = int(self.label())
        self.find("B_step").click()
        self.wait_for(lambda: int(self.label()) != before)
        time.sleep(0.2)
        self.assertEqual(int(self.label()), before + 1)
        self.assertEqual(self.form("running"), "0")

    def test_keys_start_stop_and_step(self):
        self.open()
        self.pause()
        before = int(self.label())
        self.browser.execute_script("document.activeElement.blur()")
        self.browser.switch_to.active_element.send_keys("n")
        self.wait_for(lambda: int(self.label()) == before + 1)
        # On a focused button the space bar is start / stop all the same,
        # not a click of that button.
        self.find("B_setup").click()
        self.pause()
        seed = self.find("Seed").text
        self.browser.switch_to.active_element.send_keys(Keys.SPACE)
        self.wait_for(lambda: self.form("running") == "1")
        time.sleep(0.2)
        self.assertEqual(self.form("running"), "1")
        self.assertEqual(self.find("Seed").text, seed)

    def seed(self):
        return self.find("Seed").text.split("\n")[0]

    def test_bad_seed_is_reported_and_a_random_seed_taken(self):
        # Out of range (2^64), signed, not decimal, empty: each one report, as
        # a bad agent count's, and never seed 0 or another seed of its own.
        for text in ("18446744073709551616", "-1", "0x2a", ""):
            with self.subTest(seed=text):
                self.browser.get(self.base + "index.html?seed=" + text)
                self.close_report(f"seed: '{text}' is not a whole number from 0 to 18446744073709551615.")
                self.wait_for(lambda: self.label().isdigit())
                self.assertRegex(self.seed(), r"^seed \d+$")
                self.assertNotEqual(self.seed(), "seed 0")
                self.assertEqual(self.reports(), 1)

    def test_pages_without_a_seed_draw_their_own_of_64_bits(self):
        # A room of pages opened at once: the clock since loading would give
        # them seeds a few million nanoseconds apart, some of them equal.
        seeds = []
        for _ in range(12):
            self.open()
            seeds.append(int(self.seed().split()[1]))
            self.assertIn(f"seed={seeds[-1]}&", self.browser.execute_script("return document.querySelector('#Seed a').href"))
            self.assertEqual(self.reports(), 0)
        self.assertEqual(len(set(seeds)), len(seeds), seeds)
        # Twelve draws all below 2^60 would happen once in 2^48.
        self.assertGreater(max(seeds), 2**60, seeds)

    def test_seed_link_holds_still_while_running(self):
        for pace in ("0", "10", "fast"):
            with self.subTest(pace=pace):
                self.open(f"?threshold=100000&pace={pace}")
                self.wait_for(lambda: int(self.label()) > 2)
                link = self.find("Seed").find_element(By.TAG_NAME, "a")
                self.browser.execute_script("arguments[0].focus()", link)
                time.sleep(0.3)
                self.assertTrue(self.browser.execute_script("return document.activeElement === arguments[0]", link))
                href = link.get_attribute("href")
                self.assertIn(f"&threshold=100000&pace={pace}", href)
                link.click()
                self.wait_for(lambda: self.browser.current_url == href)
                self.wait_for(lambda: self.label().isdigit())
                self.assertEqual(self.find("PaceChoice").get_attribute("value"), pace)

    def test_link_follows_every_setting_and_is_copied(self):
        self.open("?seed=42&threshold=100000")
        self.pause()
        Select(self.find("PaceChoice")).select_by_value("30")
        self.set_text("Edit_thresh", "9")
        self.type_and_press("Edit_anzAg", "500", "B_setup")
        self.pause()
        self.assertEqual(self.seed(), "seed 43")
        href = self.find("SeedLink").get_attribute("href")
        self.assertTrue(href.endswith("index.html?seed=43&agents=500&threshold=9&pace=30"), href)
        copied = self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (text) => done(text) } });
            document.getElementById('CopyLink').click();""")
        self.assertEqual(copied, href)
        self.wait_for(lambda: self.find("Copied").text == "copied")

    def test_start_stop_shows_whether_it_runs(self):
        self.open()
        button = self.find("B_stop")
        self.assertEqual(button.get_attribute("aria-pressed"), "true")
        self.pause()
        self.assertEqual(button.get_attribute("aria-pressed"), "false")
        self.assertEqual(button.text, "start / stop")
        button.click()
        self.wait_for(lambda: button.get_attribute("aria-pressed") == "true")
        self.assertEqual(button.text, "start / stop")

    def test_keys_after_the_pace_menu_had_the_mouse(self):
        self.open()
        self.pause()
        Select(self.find("PaceChoice")).select_by_value("30")
        menu = self.browser.switch_to.active_element
        self.assertEqual(menu.get_attribute("id"), "PaceChoice")
        before = int(self.label())
        menu.send_keys(Keys.ARROW_RIGHT)
        self.wait_for(lambda: int(self.label()) == before + 1)
        menu.send_keys(Keys.SPACE)
        self.wait_for(lambda: self.form("running") == "1")
        self.assertEqual(self.find("PaceChoice").get_attribute("value"), "30")

    def test_start_stop_during_a_hold_stops_the_run(self):
        self.open()
        self.wait_for(lambda: int(self.label()) > 2)
        self.set_text("Edit_thresh", "xyz")
        self.close_report("'xyz' ist kein gültiger Integerwert.")
        self.find("B_stop").click()
        self.wait_for(lambda: self.form("running") == "0")
        time.sleep(0.3)
        self.assertFalse(self.dialog_open())
        self.assertEqual(self.reports(), 1)
        self.assertEqual(self.form("held"), "0")

    def test_seeded_field_equals_the_runners_picture(self):
        # The two steps taking turns frame by frame while the run goes on,
        # each handing the world over to the other (a run long enough for
        # many frames of each), the painted step, the fast step, and the fast
        # step with the display's frames withheld from the start: it steps
        # between frames, and shows its end without waiting for one.
        for pace, agents, threshold in (("alternating", 20000, 28), ("0", 3000, 6), ("fast", 3000, 6),
                                        ("fast without frames", 20000, 28)):
            with self.subTest(pace=pace):
                picture = f"runner-{agents}-{threshold}.png"
                summary = subprocess.run([ARGS.runner, "--seed", "42", "--agents", str(agents), "--threshold",
                                          str(threshold), "--png", os.path.join(self.root, picture)],
                                         check=True, capture_output=True, text=True).stdout
                steps = re.search(r"\bsteps=(\d+)", summary).group(1)
                settings = f"?seed=42&agents={agents}&threshold={threshold}"
                self.open(settings + f"&pace={pace if pace in ('0', 'fast') else '10'}")
                if pace == "fast without frames":
                    self.pause()
                    self.browser.execute_async_script("""
                        const done = arguments[arguments.length - 1];
                        const frame = requestAnimationFrame;
                        window.requestAnimationFrame = () => 0;
                        // The frame asked for already comes, and asks for no other.
                        frame(() => frame(() => {
                          const choice = document.getElementById('PaceChoice');
                          choice.value = 'fast';
                          choice.dispatchEvent(new Event('change'));
                          document.getElementById('B_stop').click();
                          done();
                        }));""")
                    # Without a frame nothing else shows the run's progress.
                    self.wait_for(lambda: self.label() == steps, 60)
                if pace == "alternating":
                    self.pause()
                    self.browser.execute_script("""
                        const choice = document.getElementById('PaceChoice');
                        const form = document.getElementById('Form1');
                        let frames = 0;
                        let ran = false;
                        document.getElementById('B_stop').click();
                        (function turn() {
                          ran ||= form.dataset.running === '1';
                          if (ran && form.dataset.running === '0') return (window.turns = frames);
                          choice.value = frames++ % 2 ? 'fast' : '0';
                          choice.dispatchEvent(new Event('change'));
                          requestAnimationFrame(turn);
                        })();""")
                    # Turns enough for the world to go to the fast step and back more than once.
                    self.assertGreater(self.wait_for(lambda: self.browser.execute_script("return window.turns"), 60), 4)
                self.wait_for(lambda: self.form("running") == "0", 60)
                self.assertEqual(self.label(), steps)
                self.assertEqual(self.field_against(picture), "")

    def field_against(self, picture):
        return self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const image = new Image();
            image.onload = () => {
              const copy = document.createElement('canvas');
              copy.width = image.width; copy.height = image.height;
              const context = copy.getContext('2d');
              context.drawImage(image, 0, 0);
              const field = document.getElementById('DrawImage');
              if (field.width !== image.width || field.height !== image.height)
                return done(`size ${field.width}x${field.height} against ${image.width}x${image.height}`);
              const want = context.getImageData(0, 0, image.width, image.height).data;
              const have = field.getContext('2d').getImageData(0, 0, field.width, field.height).data;
              let differing = 0;
              for (let i = 0; i < want.length; i += 4)
                if (want[i] !== have[i] || want[i + 1] !== have[i + 1] || want[i + 2] !== have[i + 2]) ++differing;
              done(differing === 0 ? '' : `${differing} pixels differ`);
            };
            image.onerror = () => done('the picture did not load');
            image.src = arguments[0];
        """, picture)

    def test_saves_the_field_and_the_series(self):
        self.open("?seed=42")
        self.wait_for(lambda: self.form("running") == "0", 60)
        # The downloads are caught on their way out, as files with their names.
        name, csv, differing, png = self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const names = [];
            const blobs = [];
            URL.createObjectURL = (blob) => { blobs.push(blob); return 'about:blank'; };
            URL.revokeObjectURL = () => {};
            HTMLAnchorElement.prototype.click = function () { names.push(this.download); };
            document.getElementById('SaveSeries').click();
            document.getElementById('SavePicture').click();
            const wait = setInterval(async () => {
              if (blobs.length < 2) return;
              clearInterval(wait);
              const image = await createImageBitmap(blobs[1]);
              const copy = document.createElement('canvas');
              copy.width = image.width; copy.height = image.height;
              copy.getContext('2d').drawImage(image, 0, 0);
              const want = document.getElementById('DrawImage').getContext('2d').getImageData(0, 0, 404, 404).data;
              const have = copy.getContext('2d').getImageData(0, 0, 404, 404).data;
              let differing = image.width === 404 && image.height === 404 ? 0 : -1;
              for (let i = 0; differing >= 0 && i < want.length; ++i) differing += want[i] !== have[i];
              const bytes = new Uint8Array(await blobs[1].arrayBuffer());
              done([names[1], await blobs[0].text(), differing, btoa(String.fromCharCode(...bytes))]);
            }, 10);
        """)
        self.assertEqual(name, "vicsek-szalay-seed-42.png")
        self.assertEqual(differing, 0)
        texts = png_texts(base64.b64decode(png))
        self.assertEqual(texts["Comment"], "options: --agents 2000 --threshold 7 --panel 404 --seed 42 --steps 852")
        self.assertEqual((texts["Seed"], texts["Steps"]), ("42", "852"))
        lines = csv.splitlines()
        self.assertEqual(lines[:3], ["step,free_agents", "1,2000", "2,2000"])
        # One row for each of steps 1 to 852.
        self.assertEqual(len(lines), 1 + 852)
        self.assertEqual(lines[-1], "852,0")

    def test_series_counts_its_steps_across_a_failed_setup(self):
        # A series is the run since its setup, one row a step, numbered from 1.
        self.open("?seed=42&threshold=100000")
        self.pause()
        self.steps(2)
        series = self.saved("SaveSeries")[1].decode().splitlines()
        self.assertEqual(series[:3], ["step,free_agents", "1,2000", "2,2000"])
        self.assertEqual([int(line.split(",")[0]) for line in series[1:]], list(range(1, len(series))))
        self.type_and_press("Edit_anzAg", "x", "B_setup")
        self.close_report("'x' ist kein gültiger Integerwert.")
        # The failed setup let the run go: none left, until the step after
        # the report, which finds no agent and counts itself.
        self.wait_for(lambda: self.form("held") == "0")
        self.assertEqual(self.saved("SaveSeries")[1], b"step,free_agents\n")
        self.steps(1)
        self.assertEqual(self.saved("SaveSeries")[1], b"step,free_agents\n1,0\n")
        self.type_and_press("Edit_anzAg", "300", "B_setup")
        self.pause()
        self.steps(3)
        name, csv = self.saved("SaveSeries")
        self.assertEqual(name, "free-agents.csv")
        self.assertEqual(csv.decode(), "step,free_agents\n1,300\n2,300\n3,300\n")

    def test_picture_after_a_threshold_change_names_no_options(self):
        self.open("?seed=42&threshold=11")
        self.pause()
        steps = int(self.label())
        self.set_text("Edit_thresh", "6")
        self.steps(10)
        texts = png_texts(self.saved("SavePicture")[1])
        # The runner's options would paint another picture: none are given,
        # the thresholds and their steps are.
        self.assertNotIn("Comment", texts)
        self.assertEqual(texts["Thresholds"], f"11 from step 1, 6 from step {steps + 1}")
        self.assertEqual((texts["Steps"], texts["Threshold"]), (str(steps + 10), "6"))

    def test_bad_threshold_is_reported_once_and_holds(self):
        for pace in ("0", "fast"):
            with self.subTest(pace=pace):
                self.open(f"?threshold=100000&pace={pace}")
                self.pause()
                field = self.type_and_press("Edit_thresh", "abc", "B_stop")
                self.close_report("'abc' ist kein gültiger Integerwert.")
                held_at = self.label()
                time.sleep(0.5)
                self.assertFalse(self.dialog_open())
                self.assertEqual(self.reports(), 1)
                self.assertEqual(self.label(), held_at)
                self.assertIn("Waiting", field.get_attribute("class"))
                field.send_keys(Keys.BACKSPACE * 3, "100000")
                self.wait_for(lambda: int(self.label()) > int(held_at))
                self.assertNotIn("Waiting", field.get_attribute("class"))
                self.assertEqual(self.reports(), 1)

    def test_a_threshold_with_a_nul_in_it_is_not_an_integer(self):
        self.open()
        self.browser.execute_script("""
            const field = document.getElementById('Edit_thresh');
            field.value = '7\\u0000';
            field.dispatchEvent(new Event('input'));""")
        self.wait_for(self.dialog_open)
        self.assertEqual(self.find("ErrorText").get_attribute("textContent"),
                         "'7\u0000' ist kein gültiger Integerwert.")

    def test_bad_agent_count_is_reported_and_leaves_an_empty_field(self):
        self.open()
        self.type_and_press("Edit_anzAg", "x", "B_setup")
        self.close_report("'x' ist kein gültiger Integerwert.")
        # The setup let the old population go before it read the count: the
        # next step finds no agent, counts itself and stops the run.
        self.wait_for(lambda: self.form("running") == "0")
        self.assertEqual(self.label(), "1")
        self.assertEqual(self.reports(), 1)

    def test_chart_draws_the_red_line_in_the_data_area(self):
        self.open()
        self.wait_for(lambda: int(self.label()) >= 50)
        # Inside the data area, 50 to 349 across and 20 to 280 down, away from its frame.
        red, white = self.browser.execute_script("""
            const chart = document.getElementById('RChart1');
            const scale = chart.width / 369;
            const data = chart.getContext('2d').getImageData(
                Math.ceil(52 * scale), Math.ceil(22 * scale),
                Math.floor(295 * scale), Math.floor(256 * scale)).data;
            let red = 0, white = 0;
            for (let i = 0; i < data.length; i += 4) {
              if (data[i] > 200 && data[i + 1] < 110 && data[i + 2] < 110) ++red;
              if (data[i] === 255 && data[i + 1] === 255 && data[i + 2] === 255) ++white;
            }
            return [red, white];
        """)
        self.assertGreater(red, 20)
        self.assertGreater(white, 50000)

    def failure(self):
        self.wait_for(lambda: self.find("Failure").is_displayed(), 20)
        self.assertTrue(all(not self.find(control).is_enabled() for control in ("B_setup", "B_stop", "Edit_anzAg")))
        self.assertEqual(self.label(), "")
        return self.find("Failure").text

    def test_a_page_that_cannot_start_says_why(self):
        with self.subTest("opened from disk"):
            self.browser.get("file://" + os.path.join(self.root, "index.html"))
            self.assertIn("opened from disk cannot load its module file. Open vicsek-szalay.html", self.failure())
        with self.subTest("without WebAssembly"):
            script = self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                                  {"source": "delete globalThis.WebAssembly;"})
            try:
                self.browser.get(self.base + "index.html")
                self.assertIn("does not run WebAssembly", self.failure())
            finally:
                self.browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                             {"identifier": script["identifier"]})
        with self.subTest("in a sandboxed frame"):
            with open(os.path.join(self.root, "framed.html"), "w") as page:
                page.write('<iframe sandbox="allow-scripts" src="index.html" width="820" height="500"></iframe>')
            self.browser.get(self.base + "framed.html")
            self.browser.switch_to.frame(self.browser.find_element(By.TAG_NAME, "iframe"))
            try:
                self.assertIn("inside a sandboxed frame", self.failure())
            finally:
                self.browser.switch_to.default_content()
        with self.subTest("without its script"):
            with open(os.path.join(self.root, "index.html")) as page:
                html = page.read()
            with open(os.path.join(self.root, "scriptless.html"), "w") as page:
                page.write(html.replace('src="page.js"', 'src="missing.js"'))
            self.browser.get(self.base + "scriptless.html")
            self.wait_for(lambda: self.find("Failure").is_displayed())
            self.assertIn("(page.js) did not load", self.find("Failure").text)

    def test_the_page_in_one_file_runs_from_disk(self):
        self.browser.get("file://" + self.one_page + "?seed=42")
        self.wait_for(lambda: self.label() == "852" and self.form("running") == "0", 60)
        self.assertEqual(self.seed(), "seed 42")
        self.assertEqual(self.reports(), 0)
        self.assertFalse(self.find("Failure").is_displayed())

    def audit(self):
        """axe-core's serious and critical findings on the page as it is."""
        with open(ARGS.axe) as script:
            self.browser.execute_script(script.read())
        return self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document).then((result) => done(result.violations
              .filter((v) => v.impact === 'serious' || v.impact === 'critical')
              .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)));""")

    def test_accessible_by_screen_reader_and_keyboard(self):
        self.open("?seed=42&pace=30")
        self.wait_for(lambda: int(self.label()) > 40)
        self.assertEqual(self.audit(), [])
        # German where the window's texts are, English elsewhere.
        language = "return [document.documentElement.lang, ...arguments[0].map((id) => document.getElementById(id).lang)]"
        self.assertEqual(self.browser.execute_script(language, ["Lbl_TextSwelle", "Lbl_TextAnzahl"]), ["en", "de", "de"])
        # The field and the chart in words, the step read out politely and
        # not at every frame.
        news = self.find("StepNews")
        self.assertEqual(news.get_attribute("role"), "status")
        said = set()
        for _ in range(20):
            said.add(news.get_attribute("textContent"))
            time.sleep(0.1)
        self.assertLessEqual(len(said), 3, said)
        self.assertRegex(news.get_attribute("textContent"), r"^step \d+$")
        for canvas in ("DrawImage", "RChart1"):
            self.assertRegex(self.find(canvas).get_attribute("aria-label"),
                             r"step \d+, free agents \d+, aggregated cells \d+$")
        self.assertEqual(self.find("DrawImage").get_attribute("role"), "img")
        # Every control by the Tab key alone, in the order they are laid out.
        self.pause()
        self.find("B_setup").send_keys(Keys.SHIFT, Keys.TAB)
        reached = []
        for _ in range(10):
            self.browser.switch_to.active_element.send_keys(Keys.TAB)
            reached.append(self.browser.switch_to.active_element.get_attribute("id"))
        self.assertEqual(reached, ["B_setup", "B_stop", "PaceChoice", "B_step", "Edit_thresh", "Edit_anzAg",
                                   "SavePicture", "SaveSeries", "SeedLink", "CopyLink"])
        # A report in the window's German is marked so.
        self.type_and_press("Edit_anzAg", "x", "B_setup")
        self.wait_for(self.dialog_open)
        self.assertEqual(self.find("ErrorText").get_attribute("lang"), "de")
        self.assertEqual(self.audit(), [])
        self.find("ErrorOk").click()

    def test_chart_labels_fit_up_to_ten_million_agents(self):
        for agents in (1000000, 10000000):
            with self.subTest(agents=agents):
                self.open(f"?agents={agents}&threshold=100000&pace=10")
                self.pause()
                # A label cut at the chart's edge leaves its ink in the first columns.
                ink = self.browser.execute_script("""
                    const chart = document.getElementById('RChart1');
                    const data = chart.getContext('2d').getImageData(0, 0, 2, chart.height).data;
                    let ink = 0;
                    for (let i = 0; i < data.length; i += 4) ink += data[i] !== 240 || data[i + 1] !== 240;
                    return ink;""")
                self.assertEqual(ink, 0)

    def test_no_sideways_scrolling_at_800_pixels(self):
        self.browser.set_window_size(800, 640)
        try:
            self.open()
            overflow, right = self.browser.execute_script("""
                return [document.documentElement.scrollWidth - window.innerWidth,
                        Math.max(...[...document.querySelectorAll('#Form1 *')].map((e) => e.getBoundingClientRect().right))
                          - window.innerWidth];""")
            self.assertLessEqual(overflow, 0)
            self.assertLessEqual(right, 0)
        finally:
            self.browser.set_window_size(840, 640)

    def hide(self, hidden):
        """The page hidden or shown, as a tab in the background is."""
        self.browser.execute_script("""
            Object.defineProperty(document, 'hidden', { value: arguments[0], configurable: true });
            Object.defineProperty(document, 'visibilityState', { value: arguments[0] ? 'hidden' : 'visible',
                                                                 configurable: true });
            document.dispatchEvent(new Event('visibilitychange'));""", hidden)

    def test_a_hidden_page_pauses_and_says_so(self):
        # The fast step, which also steps between frames, stops as well.
        for pace in ("100", "fast"):
            with self.subTest(pace=pace):
                self.open(f"?threshold=100000&pace={pace}")
                self.wait_for(lambda: int(self.label()) > 5)
                self.hide(True)
                time.sleep(0.2)
                hidden_at = self.label()
                time.sleep(1.5)
                self.assertEqual(self.label(), hidden_at)
                self.hide(False)
                self.wait_for(lambda: self.find("Paused").text != "")
                self.assertRegex(self.find("Paused").text,
                                 r"^The run paused while the page was hidden \([23] s\)\.$")
                if pace == "100":
                    # On from where it was, none made up: 100 steps a second.
                    self.assertLess(int(self.label()) - int(hidden_at), 30)
                self.wait_for(lambda: int(self.label()) > int(hidden_at))
                self.assertEqual(self.form("running"), "1")

    def test_field_pixels_whole_at_any_device_pixel_ratio(self):
        # A desktop at 110 % to 175 %, phones of 2 and 3 device pixels per CSS
        # pixel, a window 320 pixels wide at 1: each of the field's pixels k by k
        # device pixels, k whole, wherever the field lands.
        for scale, width in ((1.1, 840), (1.25, 840), (1.5, 840), (1.75, 840), (2, 390), (3, 390), (1, 320)):
            with self.subTest(scale=scale, width=width):
                browser = start_browser(os.path.join(self.scratch, f"profile-{scale}"), ARGS.chromium,
                                        ARGS.chromedriver, scale=scale)
                try:
                    browser.set_window_size(width, 700)
                    browser.get(self.base + "index.html?seed=42")
                    WebDriverWait(browser, 60, poll_frequency=0.05).until(
                        lambda b: b.execute_script("return document.getElementById('Form1').dataset.running") == "0")
                    shot = browser.get_screenshot_as_base64()
                    self.assertEqual(browser.execute_async_script("""
                        const [shot, done] = arguments;
                        const image = new Image();
                        image.src = 'data:image/png;base64,' + shot;
                        image.decode().then(() => {
                          const copy = document.createElement('canvas');
                          copy.width = image.width; copy.height = image.height;
                          const context = copy.getContext('2d');
                          context.drawImage(image, 0, 0);
                          const seen = context.getImageData(0, 0, image.width, image.height).data;
                          const field = document.getElementById('DrawImage');
                          const own = field.getContext('2d').getImageData(0, 0, 404, 404).data;
                          const ratio = devicePixelRatio, box = field.getBoundingClientRect();
                          const exact = [box.width * ratio / 404, box.left * ratio, box.top * ratio];
                          if (exact.some((v) => Math.abs(v - Math.round(v)) > 0.01) || exact[0] < 0.99)
                            return done(`a field pixel ${exact[0]} device pixels wide at ${exact[1]}, ${exact[2]}`);
                          const [k, left, top] = exact.map(Math.round);
                          // Up to the panel's edge or scroll bars, and the screen's.
                          const panel = document.getElementById('ZeichenPanel');
                          const inner = panel.getBoundingClientRect();
                          const screen = document.documentElement;
                          const right = Math.min(inner.left + panel.clientLeft + panel.clientWidth, screen.clientWidth);
                          const bottom = Math.min(inner.top + panel.clientTop + panel.clientHeight, screen.clientHeight);
                          const across = Math.min(400, Math.floor((right * ratio - left) / k));
                          const down = Math.min(400, Math.floor((bottom * ratio - top) / k));
                          let differing = 0;
                          for (let j = 0; j < down; ++j) for (let i = 0; i < across; ++i)
                            for (let b = 0; b < k; ++b) for (let a = 0; a < k; ++a) {
                              const s = 4 * ((top + j * k + b) * image.width + left + i * k + a), o = 4 * (j * 404 + i);
                              differing += seen[s] !== own[o] || seen[s + 1] !== own[o + 1] || seen[s + 2] !== own[o + 2];
                            }
                          done(differing ? `${differing} device pixels differ of ${across} x ${down} field pixels` : '');
                        });""", shot), "")
                    self.assertLessEqual(browser.execute_script(
                        "return document.documentElement.scrollWidth - window.innerWidth"), 0)
                finally:
                    browser.quit()

    def test_phone_width_stacks_the_controls_under_the_field(self):
        self.browser.set_window_size(390, 844)
        try:
            self.open()
            panel, setup, overflow = self.browser.execute_script("""
                const box = (id) => document.getElementById(id).getBoundingClientRect();
                return [box('ZeichenPanel').toJSON(), box('B_setup').toJSON(),
                        document.documentElement.scrollWidth - window.innerWidth];
            """)
            # One device pixel a field pixel is wider than this screen: the
            # field pans in its panel, which fits.
            self.assertLessEqual(panel["right"], 390)
            self.assertGreater(panel["width"], 300)
            self.assertGreaterEqual(setup["top"], panel["bottom"])
            self.assertLessEqual(overflow, 0)
        finally:
            self.browser.set_window_size(840, 640)

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--one-page", required=True)
    parser.add_argument("--axe", required=True, help="axe-core's axe.min.js (scripts/web.sh installs it)")
    parser.add_argument("--runner", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    ARGS, rest = parser.parse_known_args()
    if not os.path.isfile(ARGS.axe):
        sys.exit(f"page_test: no accessibility audit at '{ARGS.axe}' (scripts/web.sh installs it)")
    if not (os.path.isfile(ARGS.runner) and os.access(ARGS.runner, os.X_OK)):
        sys.exit(f"page_test: the runner '{ARGS.runner}' is not an executable program")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
