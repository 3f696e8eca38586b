# SPDX-License-Identifier: MIT
"""Starts Chromium under WebDriver, for the page's test and its screenshot: headless, with a new
empty profile, none of the background connections that a closed network refuses, and the viewport
set to the size asked for. Needs Debian's chromium, chromium-driver and python3-selenium; as root,
Chromium needs --no-sandbox. The browser is found on PATH, or named by $CHROMIUM, and its driver
by $CHROMEDRIVER."""

import contextlib
import importlib.util
import os
import shutil
import struct
import sys
import tempfile
import zlib

import toolcore
from toolcore import files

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


# The longest scratch folder that leaves room for Chromium's sockets, whose addresses are at most
# 107 bytes: each lies some 50 bytes below the folder.
SHORT = 48


def _short_folder():
    """A new folder for one browser's profile, home and scratch files: under TMPDIR where its path
    is short enough, and under /tmp otherwise (a build folder's TMPDIR is often too long)."""
    base = tempfile.gettempdir()
    # Named with its maker, so that a later tool removes it if that is killed with its janitor.
    prefix = "rd-cr.%s." % files.maker()
    if len(os.fsencode(base)) > SHORT - len("/%sxxxxxxxx" % prefix):
        base = "/tmp" if os.access("/tmp", os.W_OK | os.X_OK) else None
    folder = tempfile.mkdtemp(prefix=prefix, dir=base)
    # Named to the janitor, which removes it if the tool dies without removing it itself.
    toolcore.tell_janitor(folder)
    return folder


# Seconds that one command to the browser may take. Loading the largest page or a click takes a
# few; a page whose script never returns is given up on past this.
COMMAND_TIMEOUT = 60


@contextlib.contextmanager
def session(width=1280, height=800, timeout=COMMAND_TIMEOUT):
    """Starts the browser with a viewport of the size given, and yields its driver; a command
    that takes more than the timeout in seconds fails the tool. The driver and Chromium run in a
    process group of their own, which is ended as the block ends, however it ends, together
    with the one folder that holds the browser's profile, its HOME and its scratch files."""
    # pylint: disable=import-outside-toplevel
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.remote.remote_connection import RemoteConnection
    from urllib3.exceptions import ReadTimeoutError
    chromium, driver_path = find()
    folder = _short_folder()
    service = None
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
        RemoteConnection.set_timeout(timeout)
        service = Service(driver_path, env=env, popen_kw=toolcore.apart())
        with toolcore.signals_held():
            driver = webdriver.Chrome(service=service, options=options)
        driver.set_page_load_timeout(30)
        driver.set_script_timeout(30)
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": 1,
                                "mobile": False})
        yield driver
    except ReadTimeoutError as error:
        raise toolcore.Failure("the browser did not answer within %d seconds: does a script of "
                               "the page never return?" % timeout) from error
    finally:
        # No goodbye to the driver: a page that hangs would hang that too. Chromium is in the
        # driver's group, and is gone with it.
        if service is not None and getattr(service, "process", None) is not None:
            toolcore.end(service.process)
        shutil.rmtree(folder, ignore_errors=True)
        toolcore.tell_janitor(folder, removed=True)


def deepest_point(driver, page):
    """Opens the page as a learner first sees it, at the deepest point of the recursion; returns
    the PNG of the window and the text that it shows; fails in one line on a page that has no
    control for the deepest point."""
    from selenium.common.exceptions import NoSuchElementException  # pylint: disable=C0415
    driver.get(file_url(page))
    try:
        control = driver.find_element("id", "deepest")
    except NoSuchElementException:
        raise toolcore.Failure("%s has no control for the deepest point (id \"deepest\"): is it "
                               "a page that trace-recursion --html made?"
                               % toolcore.printed(page)) from None
    control.click()
    return driver.get_screenshot_as_png(), driver.execute_script("return document.body.innerText")


# The keyword under which a picture of the page keeps the text that it shows (an iTXt chunk).
TEXT_KEYWORD = b"recursion-demo page text"


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + \
        struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def with_text(png, text):
    """Returns the PNG with the text kept in it, as UTF-8, right after its header chunk."""
    if not png.startswith(PNG_SIGNATURE) or png[12:16] != b"IHDR":
        raise ValueError("not a PNG")
    header_end = 8 + 12 + struct.unpack(">I", png[8:12])[0]
    chunk = _chunk(b"iTXt", TEXT_KEYWORD + b"\0\0\0\0\0" + text.encode("utf-8"))
    return png[:header_end] + chunk + png[header_end:]


def text_of(png):
    """Returns the text that with_text kept in the PNG, or None where it holds none."""
    if not png.startswith(PNG_SIGNATURE):
        raise ValueError("not a PNG")
    place = len(PNG_SIGNATURE)
    while place + 8 <= len(png):
        length, kind = struct.unpack(">I4s", png[place:place + 8])
        data = png[place + 8:place + 8 + length]
        if kind == b"iTXt" and data.startswith(TEXT_KEYWORD + b"\0"):
            return data[len(TEXT_KEYWORD) + 5:].decode("utf-8")
        if kind == b"IEND":
            break
        place += 12 + length
    return None


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def file_url(path):
    from pathlib import Path  # pylint: disable=import-outside-toplevel
    return Path(os.path.realpath(path)).as_uri()
