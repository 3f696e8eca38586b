# SPDX-License-Identifier: MIT
"""The files a tool writes and reads: Output, written beside its target and renamed into place,
and write_all() for several at once; scratch(), a scratch folder removed however the tool ends;
capped(), which keeps an endless writer's files from filling the disk; first_line() and
last_line() of a file, for a reason in one line."""

import contextlib
import os
import re
import shutil
import stat
import sys
import tempfile
import threading

from . import signals
from .failure import TOOL, describe_os_error, fail
from .janitor import tell_janitor

__all__ = ["scratch_folder", "scratch", "remove_scratch_folders", "maker", "remove_left_behind",
           "Output", "write_all",
           "no_room", "capped", "first_line", "last_line"]


def scratch_folder():
    """Returns the folder that TMPDIR names, or None for the system's. A TMPDIR that is set but
    is not a writable folder is a failure, not a reason to write elsewhere; run() checks it before
    the tool starts its work."""
    folder = os.environ.get("TMPDIR") or None
    if folder is not None and not (os.path.isdir(folder) and os.access(folder, os.W_OK | os.X_OK)):
        fail("cannot make a scratch folder: TMPDIR (%s) is not a writable folder" % folder)
    return folder


def scratch():
    """Returns a new scratch folder, for a with statement that gives its path and removes the
    folder on any exit. A stopping signal that comes while the folder is being made waits until
    its path is known, and run() removes whatever folder is still there as the tool ends, so that
    a signal at any moment leaves no folder behind."""
    folder = scratch_folder()
    with signals.held():
        try:
            path = tempfile.mkdtemp(prefix="%s.%s." % (TOOL, maker()), dir=folder)
            _scratch_folders.append(path)
            tell_janitor(path)
        except OSError as error:
            fail("cannot make a scratch folder: %s" % describe_os_error(error))
    return _Scratch(path)


def _start_time(pid):
    """The process's start time, in clock ticks after boot (/proc/PID/stat), which tells it
    apart from a later one given the same id; None where it is gone, only a zombie that waits to
    be collected, or /proc cannot say."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as stat_file:
            # After the command's closing parenthesis: the state first, the start time 20th.
            fields = stat_file.read().rsplit(b")", 1)[1].split()
        return None if fields[0] in (b"Z", b"X") else int(fields[19])
    except (OSError, IndexError, ValueError):
        return None


def maker():
    """What a folder's name says of the process that makes it, "pPID-START" in hexadecimal (short,
    for the browser's sockets below its folder), so that a later tool can tell whether it is
    still running: 0 for the start where /proc cannot say."""
    return "p%x-%x" % (os.getpid(), _start_time(os.getpid()) or 0)


# A folder that a tool (TOOL.MAKER.RANDOM) or its browser (rd-cr.MAKER.RANDOM) makes.
_MADE = re.compile(r"[\w.-]+\.p([0-9a-f]{1,8})-([0-9a-f]{1,16})\.[a-z0-9_]{8}")


def remove_left_behind(folder):
    """Removes what tools that were killed with their janitor (a SIGKILL of the whole group) left
    in the folder, or in the system's scratch folder for None, and in /tmp (where a browser's
    profile may be): each folder named by scratch() or the browser whose maker is gone, and that
    belongs to the caller. A maker of unknown start time is never taken for gone."""
    if not os.path.isdir("/proc/self"):
        return
    for place in {folder or tempfile.gettempdir(), "/tmp"}:
        try:
            entries = list(os.scandir(place))
        except OSError:
            continue
        for entry in entries:
            made = _MADE.fullmatch(entry.name)
            try:
                if made is None or not entry.is_dir(follow_symlinks=False) or \
                        entry.stat(follow_symlinks=False).st_uid != os.getuid():
                    continue
            except OSError:
                continue
            if int(made[2], 16) != 0 and _start_time(int(made[1], 16)) != int(made[2], 16):
                shutil.rmtree(entry.path, ignore_errors=True)


class _Scratch:
    """A scratch folder made by scratch(), removed as its with statement ends."""

    def __init__(self, path):
        self.name = path

    def __enter__(self):
        return self.name

    def __exit__(self, *_):
        _remove_scratch(self.name)


_scratch_folders = []


def _remove_scratch(path):
    shutil.rmtree(path, ignore_errors=True)
    tell_janitor(path, removed=True)
    if path in _scratch_folders:
        _scratch_folders.remove(path)


def _kind(mode):
    for test, name in ((stat.S_ISDIR, "a folder"), (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return name
    return "not a regular file"


def _leads_to_a_descriptor(path):
    """Says whether the path is a link that leads, through any number of links, into /dev or
    /proc, as /dev/stdout and /dev/fd/N do: replacing such a link would break the system."""
    for _ in range(40):
        if not os.path.islink(path):
            return False
        path = os.path.join(os.path.dirname(path), os.readlink(path))
        if os.path.normpath(path).startswith(("/proc/", "/dev/")):
            return True
    return True


class Output:
    """A file that the tool writes. Made, it checks what can be checked before the long work: the
    folder can be written, and the target is absent, a regular file, or a link (which is replaced,
    never written through) to a regular file or to nothing, outside /dev and /proc; it is none of
    the files in not_same_as, a dict from a path to what that file is. write() writes the whole
    contents beside the target and renames them into place, so that a failed run leaves the target
    as it was."""

    def __init__(self, path, not_same_as=()):
        self.path = path
        self.folder = os.path.dirname(path) or "."
        if _leads_to_a_descriptor(path):
            fail("cannot write %s: it is a link to a device or to a process's descriptor, not a "
                 "regular file" % path)
        try:
            target = os.stat(path)
        except FileNotFoundError:
            target = None
        except OSError as error:
            fail("cannot write %s: %s" % (path, error.strerror))
        if target is not None and not stat.S_ISREG(target.st_mode):
            fail("cannot write %s: it is %s, not a regular file" % (path, _kind(target.st_mode)))
        for other, what in dict(not_same_as).items():
            if target is not None and os.path.exists(other) and os.path.samefile(path, other):
                fail("%s is the %s itself; name another file" % (path, what))
        if not (os.path.isdir(self.folder) and os.access(self.folder, os.W_OK | os.X_OK)):
            fail("cannot write %s: %s is not a writable folder" % (path, self.folder))

    def write(self, data):
        """Writes the bytes (or UTF-8 text) to the target, replacing it whole; fails naming the
        target where it cannot, and leaves the target as it was."""
        write_all([(self, data)])

    def _staged(self, data):
        """Writes the contents beside the target; returns the scratch file's path. The contents
        are bytes or text, or parts (a list, or an iterator that makes them as they are
        written), each bytes or text: text is written as UTF-8, a slice at a time, so that no
        copy of a long text is made whole."""
        try:
            descriptor, scratch_path = tempfile.mkstemp(
                prefix="." + os.path.basename(self.path) + ".", dir=self.folder)
        except OSError as error:
            fail("cannot write %s: %s" % (self.path, error.strerror or error))
        try:
            with os.fdopen(descriptor, "wb") as out:
                for part in [data] if isinstance(data, (str, bytes, bytearray)) else data:
                    _write_part(out, part)
                umask = os.umask(0)
                os.umask(umask)
                os.fchmod(out.fileno(), 0o666 & ~umask)
        except BaseException as error:
            _unlink(scratch_path)
            if isinstance(error, OSError):
                fail("cannot write %s: %s" % (self.path, error.strerror or error))
            raise
        return scratch_path


# The characters of a text encoded at a time, as it is written.
SLICE = 1 << 20


def _write_part(out, part):
    if isinstance(part, str):
        for start in range(0, len(part), SLICE):
            out.write(part[start:start + SLICE].encode("utf-8"))
    else:
        out.write(part)


def _unlink(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def no_room(folder, least=64 << 10):
    """Says whether the file system that holds the folder has less than `least` bytes left for
    the tool: a write there may have failed for want of space."""
    try:
        found = os.statvfs(folder)
    except OSError:
        return False
    return found.f_bavail * found.f_frsize < least


def write_all(outputs, before=None):
    """Writes each (Output, contents) pair: every file beside its target first, and only when all
    are written, and before() has run, if given, each renamed into place; so a full disk, a
    signal or a failure of before() leaves every target as it was."""
    staged = []
    try:
        for output, data in outputs:
            staged.append((output, output._staged(data)))  # pylint: disable=protected-access
        if before is not None:
            before()
        for output, _ in staged:
            # Checked again just before the renames: something may have taken its place.
            Output(output.path)
        for output, scratch_path in staged:
            os.replace(scratch_path, output.path)
    finally:
        for _, scratch_path in staged:
            if os.path.lexists(scratch_path):
                _unlink(scratch_path)


def _punch_hole(fd, offset, length):
    """Frees the file's blocks from offset on, for length bytes, keeping its size (fallocate's
    PUNCH_HOLE); says whether the file system could."""
    import ctypes  # pylint: disable=import-outside-toplevel
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_long, ctypes.c_long]
    keep_size, punch_hole = 0x01, 0x02
    return libc.fallocate(fd, keep_size | punch_hole, offset, length) == 0


@contextlib.contextmanager
def capped(files, most, every=0.05):
    """While the block runs (a program writing to the files, open for writing), frees what each
    holds past its first `most` bytes, several times a second, so that an endless writer does not
    fill the disk: each file keeps its size, which counts every byte written, and reads as zeros
    past what was kept. Where the file system cannot free a file's blocks, that file is left as
    it is."""
    done = threading.Event()
    freed = {file.fileno(): most for file in files}

    def trim():
        for fd, start in list(freed.items()):
            size = os.fstat(fd).st_size
            if size > start:
                if _punch_hole(fd, start, size - start):
                    freed[fd] = size
                else:
                    del freed[fd]

    def keep_trimming():
        while not done.wait(every):
            trim()
    if sys.platform.startswith("linux"):
        trimmer = threading.Thread(target=keep_trimming, name="capped", daemon=True)
        trimmer.start()
    try:
        yield
    finally:
        done.set()
        if sys.platform.startswith("linux"):
            trimmer.join()
            trim()


def first_line(path, limit=200):
    """Returns the first line of the file that is not blank, cut to the limit, or ""."""
    try:
        with open(path, "rb") as text:
            for line in text:
                line = line.decode("utf-8", "backslashreplace").strip()
                if line:
                    return line[:limit]
    except OSError:
        pass
    return ""


def last_line(path, limit=200):
    """Returns the last line of the file that is not blank, cut to the limit, or ""."""
    try:
        with open(path, "rb") as text:
            lines = [line.strip() for line in text if line.strip()]
    except OSError:
        return ""
    return lines[-1].decode("utf-8", "backslashreplace")[:limit] if lines else ""


def remove_scratch_folders():
    """Removes every scratch folder that is still there, as the tool ends."""
    for path in list(_scratch_folders):
        _remove_scratch(path)
