"""A static server on 127.0.0.1 and headless Chromium under Selenium, for the
page's tests and its benchmark."""

import functools
import http.server
import os
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm"}

    def log_message(self, *args):
        pass


def serve(directory):
    """Serves the folder on a free port of 127.0.0.1 until shutdown()."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(QuietHandler, directory=directory))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/"


def start_browser(profile, chromium="/usr/bin/chromium", chromedriver="/usr/bin/chromedriver", scale=1):
    for program in (chromium, chromedriver):
        if not (os.path.isfile(program) and os.access(program, os.X_OK)):
            raise SystemExit(f"{program} is not an executable program (scripts/install-deps.sh installs it)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    # Without the background services Chromium reaches for hosts it cannot
    # reach, at every start; a fresh profile keeps runs apart.
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 "--window-size=840,640", f"--force-device-scale-factor={scale}"):
        options.add_argument(flag)
    # Chromium refuses to start as root inside its sandbox.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(chromedriver), options=options)
