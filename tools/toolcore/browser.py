# SPDX-License-Identifier: MIT
"""Starts Chromium under WebDriver, for the page's test and its screenshot: headless, with a new
empty profile, none of the background connections that a closed network refuses, and the viewport
set to the size asked for. Needs Debian's chromium, chromium-driver and python3-selenium; as root,
Chromium needs --no-sandbox. The browser is found on PATH, or named by $CHROMIUM, and its driver
by $CHROMEDRIVER."""

import importlib.util
import os
import shutil
import sys
import tempfile

FLAGS = ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--disable-extensions",
         "--disable-default-apps"]


class BrowserMissing(Exception):
    """What this machine lacks to run the browser."""


def find():
    """Returns the paths of Chromium and its driver, or raises BrowserMissing."""
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium")
    driver = os.environ.get("CHROMEDRIVER") or shutil.which("chromedriver")
    if not chromium or not driver:
        raise BrowserMissing("Chromium or its driver is not installed "
                             "(Debian: apt-get install chromium chromium-driver)")
    if importlib.util.find_spec("selenium") is None:
        raise BrowserMissing("selenium is not installed for this python3 "
                             "(Debian: apt-get install python3-selenium; run /usr/bin/python3)")
    return chromium, driver


SYSTEM_PYTHON = "/usr/bin/python3"


def find_or_rerun(script, arguments):
    """Returns the paths of Chromium and its driver. Where only selenium is missing, and this is
    not Debian's /usr/bin/python3, which has it, runs the script again under that one, with the
    same arguments, in place of this process. Raises BrowserMissing otherwise."""
    try:
        return find()
    except BrowserMissing as missing:
        if "selenium" in str(missing) and os.path.exists(SYSTEM_PYTHON) and \
                os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON):
            os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, "-IB", os.path.realpath(script)] + arguments)
        raise


def _short_folder():
    """A new folder for one browser's profile, home and scratch files, under /tmp whatever TMPDIR
    says: Chromium's sockets live under its TMPDIR, and a long path, such as a build folder's,
    is too long for a socket's address."""
    base = "/tmp" if os.access("/tmp", os.W_OK | os.X_OK) else None
    return tempfile.mkdtemp(prefix="rd-chromium.", dir=base)


def start(width=1280, height=800):
    """Starts the browser with a viewport of the size given; returns (driver, folder), the folder
    that holds its profile, its HOME and its scratch files. Quit the driver and remove the folder
    when done; where the browser does not start, the folder is removed here."""
    from selenium import webdriver  # pylint: disable=import-outside-toplevel
    from selenium.webdriver.chrome.options import Options  # pylint: disable=import-outside-toplevel
    from selenium.webdriver.chrome.service import Service  # pylint: disable=import-outside-toplevel
    chromium, driver_path = find()
    folder = _short_folder()
    try:
        env = dict(os.environ)
        for name, place in (("HOME", "home"), ("TMPDIR", "tmp"),
                            ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache")):
            env[name] = os.path.join(folder, place)
            os.makedirs(env[name], exist_ok=True)
        options = Options()
        options.binary_location = chromium
        for flag in FLAGS + ["--user-data-dir=" + os.path.join(folder, "profile"),
                             "--window-size=%d,%d" % (width, height)]:
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(driver_path, env=env), options=options)
    except BaseException:
        shutil.rmtree(folder, ignore_errors=True)
        raise
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(30)
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1,
                            "mobile": False})
    return driver, folder


def file_url(path):
    from pathlib import Path  # pylint: disable=import-outside-toplevel
    return Path(os.path.realpath(path)).as_uri()
