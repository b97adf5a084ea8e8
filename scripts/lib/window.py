"""The sample application's main window driven as a user without a mouse or a window manager would.

  window.py keys DISPLAY PID KEY...   types the keys into the window of the process (_NET_WM_PID), which
                                      gets the focus first; with PID 0 into whichever has it
  window.py close DISPLAY PID         sends WM_DELETE_WINDOW to the window of the process, or with PID 0
                                      to the last one named so
"""
import ctypes
import ctypes.util
import sys
import time

TITLE = b"QuiloConnector App"

x = ctypes.CDLL(ctypes.util.find_library("X11"))
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                         ctypes.POINTER(ctypes.c_uint)]
x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                 ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


def pid_of(d, window):
    """The window's _NET_WM_PID, 0 without one."""
    kind, form, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    atom = x.XInternAtom(d, b"_NET_WM_PID", 1)
    if not atom or x.XGetWindowProperty(d, window, atom, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(form),
                                        ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0:
        return 0
    if not data.value or count.value < 1 or form.value != 32:
        return 0
    return ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0]


def main_window(d, pid):
    """The last top-level window of the title (of the process when pid is not 0); 0 when none."""
    root = x.XDefaultRootWindow(d)
    parent, root_out = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    x.XQueryTree(d, root, ctypes.byref(root_out), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
    found = 0
    for i in range(count.value):
        name = ctypes.c_char_p()
        if x.XFetchName(d, children[i], ctypes.byref(name)) and name.value == TITLE and \
                (pid == 0 or pid_of(d, children[i]) == pid):
            found = children[i]
    return found


def keys(d, pid, names):
    if pid != 0:
        window = main_window(d, pid)
        if not window:
            sys.exit("no window of process %d" % pid)
        x.XSetInputFocus(d, window, 1, 0)  # RevertToPointerRoot, CurrentTime
        x.XSync(d, 0)
        time.sleep(0.3)  # the toolkit takes the focus before the first key
    for key in names:
        code = x.XKeysymToKeycode(d, x.XStringToKeysym(key.encode()))
        xtst.XTestFakeKeyEvent(d, code, 1, 0)
        xtst.XTestFakeKeyEvent(d, code, 0, 0)
        x.XSync(d, 0)
        time.sleep(0.3)  # each menu opens before the next key


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 16)]


def close(d, pid):
    window = main_window(d, pid)
    if not window:
        sys.exit("no window named %s%s" % (TITLE.decode(), " of process %d" % pid if pid else ""))
    e = ClientMessage(type=33, window=window, format=32, message_type=x.XInternAtom(d, b"WM_PROTOCOLS", 0))
    e.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(d, window, 0, 0, ctypes.byref(e))
    x.XFlush(d)


command, name, pid = sys.argv[1], sys.argv[2], int(sys.argv[3])
display = x.XOpenDisplay(name.encode())
if not display:
    sys.exit("no display " + name)
if command == "keys":
    keys(display, pid, sys.argv[4:])
elif command == "close":
    close(display, pid)
else:
    sys.exit("unknown command " + command)
