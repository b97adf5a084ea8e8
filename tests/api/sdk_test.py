#!/usr/bin/env python3
"""Installs libquilo into a temporary prefix and uses it as outside programs would: each header
alone as strict C11, a C and a C++ program through pkg-config and CMake, Debian's python3 through
ctypes and cffi. Arguments: source dir, build dir, sanitizer runtime to preload (or "")."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sdk_support import link_extra, run  # noqa: E402

SOURCE, BUILD, PRELOAD = sys.argv[1], sys.argv[2], sys.argv[3]
del sys.argv[1:4]
PYTHON = "/usr/bin/python3"
LINK_EXTRA = link_extra(PRELOAD)


def sdk_layout():
    """The sizes and offsets the engine asserts."""
    with open(os.path.join(SOURCE, "api/sdk/QuiloSdk.cpp")) as f:
        text = f.read()
    sizes = {m[0]: int(m[1]) for m in re.findall(r"^QUILO_SDK_SIZE\((\w+), (\d+)\);", text, re.M)}
    offsets = [(m[0], m[1], int(m[2])) for m in re.findall(r"^QUILO_SDK_OFFSET\((\w+), (\w+), (\d+)\);", text, re.M)]
    return sizes, offsets


class Sdk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        run(["cmake", "--install", BUILD, "--prefix", cls.prefix, "--component", "Runtime"])
        cls.runtime = sorted(os.path.relpath(os.path.join(d, f), cls.prefix)
                             for d, _, files in os.walk(cls.prefix) for f in files)
        run(["cmake", "--install", BUILD, "--prefix", cls.prefix, "--component", "Development"])
        cls.libdir = os.path.dirname(os.path.join(cls.prefix, cls.runtime[0]))
        cls.library = os.path.join(cls.libdir, "libquilo.so.4")
        cls.include = os.path.join(cls.prefix, "include")
        cls.headers = sorted(f for f in os.listdir(os.path.join(cls.include, "quilo")) if f.endswith(".h"))
        cls.env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(cls.libdir, "pkgconfig"),
                       LD_LIBRARY_PATH=cls.libdir)
        if PRELOAD:
            # The sanitizer runtime must come first; leaks of the host programs are not ours to report.
            cls.env.update(LD_PRELOAD=PRELOAD, ASAN_OPTIONS="detect_leaks=0")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_runtime_component_is_the_library_alone(self):
        self.assertTrue(self.runtime)
        for path in self.runtime:
            self.assertRegex(os.path.basename(path), r"^libquilo\.so\.4(\.\d+)*$")

    def test_each_header_compiles_alone_as_strict_c(self):
        for header in self.headers:
            with self.subTest(header=header):
                source = os.path.join(self.tmp.name, "alone.c")
                with open(source, "w") as f:
                    f.write("#include <quilo/%s>\n" % header)
                run(["gcc", "-std=c11", "-pedantic", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
                     "-I", self.include, source])

    def test_pkg_config_file_validates(self):
        run(["pkgconf", "--validate", os.path.join(self.libdir, "pkgconfig", "quilo.pc")], env=self.env)
        self.assertEqual(run(["pkgconf", "--modversion", "quilo"], env=self.env).strip(), "4.1.16.8")

    def test_programs_link_through_pkg_config(self):
        flags = run(["pkgconf", "--cflags", "--libs", "quilo"], env=self.env).split()
        program = os.path.join(SOURCE, "tests/api/sdk_program.c")
        for compiler, options in (("gcc", ["-std=c11", "-x", "c"]), ("g++", ["-std=c++20", "-x", "c++"])):
            with self.subTest(compiler=compiler):
                out = os.path.join(self.tmp.name, "program-" + compiler)
                run([compiler, "-Wall", "-Wextra", "-Werror"] + options + [program, "-x", "none", "-o", out] + flags + LINK_EXTRA)
                run([out], env=self.env)

    def test_connector_program_drives_devices_and_the_debug_server(self):
        """The calls the sample application makes, from C: the debug server answers curl while it runs."""
        flags = run(["pkgconf", "--cflags", "--libs", "quilo"], env=self.env).split()
        out = os.path.join(self.tmp.name, "connector-program")
        run(["gcc", "-std=c11", "-D_DEFAULT_SOURCE", "-Wall", "-Wextra", "-Werror",
             os.path.join(SOURCE, "tests/api/sdk_connector_program.c"), "-o", out] + flags + LINK_EXTRA)
        with subprocess.Popen([out], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env=self.env) as program:
            try:
                line = program.stdout.readline().split()
                self.assertEqual(line[:1], ["port"], program.stderr.read() if not line else line)
                url = "http://127.0.0.1:%s/logRecords" % line[1]
                answer = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60",
                                         url], capture_output=True, text=True)
                self.assertEqual(answer.stdout, "200")
                program.stdin.write("\n")
                program.stdin.flush()
                self.assertEqual(program.stdout.readline().strip(), "closed")
                refused = subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", "60", url])
                self.assertEqual(refused.returncode, 7)
                program.stdin.write("\n")
                program.stdin.flush()
                self.assertEqual(program.wait(timeout=120), 0, program.stderr.read())
            finally:
                if program.poll() is None:
                    program.kill()
                    program.wait()

    def test_program_links_through_find_package(self):
        project = os.path.join(self.tmp.name, "consumer")
        os.makedirs(project, exist_ok=True)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(Consumer C)\n"
                    "find_package(Quilo 4.1 REQUIRED)\n"
                    "add_executable(consumer %s)\n"
                    "target_link_libraries(consumer PRIVATE Quilo::quilo)\n"
                    % os.path.join(SOURCE, "tests/api/sdk_program.c"))
        build = os.path.join(project, "build")
        run(["cmake", "-S", project, "-B", build, "-G", "Ninja", "-DCMAKE_C_COMPILER=gcc",
             "-DCMAKE_PREFIX_PATH=" + self.prefix, "-DCMAKE_EXE_LINKER_FLAGS=" + " ".join(LINK_EXTRA)])
        run(["cmake", "--build", build])
        run([os.path.join(build, "consumer")], env=self.env)
        # SameMajorVersion: asking for 5 must not find 4.
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(Consumer C)\nfind_package(Quilo 5 REQUIRED)\n")
        refused = subprocess.run(["cmake", "-S", project, "-B", build + "-5", "-G", "Ninja", "-DCMAKE_C_COMPILER=gcc",
                                  "-DCMAKE_PREFIX_PATH=" + self.prefix], capture_output=True, text=True)
        self.assertNotEqual(refused.returncode, 0)

    def test_dynamic_section_names_the_soname_and_no_run_path(self):
        dynamic = run(["readelf", "-d", self.library])
        self.assertIn("Library soname: [libquilo.so.4]", dynamic)
        self.assertNotIn("RUNPATH", dynamic)
        self.assertNotIn("RPATH", dynamic)

    def cdef_text(self):
        """The headers preprocessed as C, with the standard typedefs left to cffi."""
        fake = os.path.join(self.tmp.name, "fakeinc")
        os.makedirs(fake, exist_ok=True)
        for name in ("stdint.h", "stddef.h"):
            open(os.path.join(fake, name), "w").close()
        source = os.path.join(self.tmp.name, "all.c")
        with open(source, "w") as f:
            f.writelines("#include <quilo/%s>\n" % h for h in self.headers)
        return run(["gcc", "-E", "-P", "-std=c11", "-nostdinc", "-I", fake, "-I", self.include, source])

    def test_ffi_sees_exactly_the_declared_functions_and_the_engine_layouts(self):
        script = r'''
import cffi, json, sys
ffi = cffi.FFI()
ffi.cdef(sys.stdin.read())
functions = sorted(k.split(" ", 1)[1] for k in ffi._parser._declarations if k.startswith("function "))
lib = ffi.dlopen(sys.argv[1])
for name in functions:
    getattr(lib, name)
sizes, offsets = json.loads(sys.argv[2])
out = {"functions": functions, "sizes": {t: ffi.sizeof(t) for t in sizes},
       "offsets": [[t, f, ffi.offsetof(t, f)] for t, f, _ in offsets]}
print(json.dumps(out))
'''
        import json
        sizes, offsets = sdk_layout()
        result = json.loads(run([PYTHON, "-c", script, self.library, json.dumps([list(sizes), offsets])],
                                input=self.cdef_text(), env=self.env))
        self.assertEqual(result["sizes"], sizes)
        self.assertEqual([tuple(o) for o in result["offsets"]], offsets)
        exported = sorted(line.split()[-1] for line in run(["nm", "-D", "--defined-only", self.library]).splitlines()
                          if line.split()[-2] in ("T", "W", "i"))
        self.assertEqual(exported, result["functions"])

    def test_ctypes_makes_the_same_calls(self):
        script = r'''
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
lib.QuiloMediaFormatToZelMediaFormatCode.restype = ctypes.c_uint32
assert lib.QuiloMediaFormatToZelMediaFormatCode(4) == 0x30323449
assert lib.QuiloMediaFormatFromZelMediaFormatCode(ctypes.c_uint32(0x3231564E)) == 14
lib.ZelAllocatorGetDefault.restype = ctypes.c_void_p
allocator = ctypes.c_void_p(lib.ZelAllocatorGetDefault())
handle = (ctypes.c_void_p * 4)()
assert lib.QuiloNetworkInterfaceConstructAny(handle, allocator)
assert lib.QuiloNetworkInterfaceIsAny(handle) == 1
assert lib.QuiloNetworkInterfaceGetType(handle) == 6
lib.QuiloNetworkInterfaceDestruct(handle)
config = ctypes.create_string_buffer(168)
assert lib.QuiloTlsConfigConstructDefault(config, allocator)
assert lib.QuiloTlsConfigSetCa(config, b"PEM")
lib.QuiloTlsConfigGetCaFilePathCStr.restype = ctypes.c_char_p
assert lib.QuiloTlsConfigGetCaFilePathCStr(config) == b""
lib.QuiloTlsConfigDestruct(config)

class LogRecord(ctypes.Structure):
    _fields_ = [("level", ctypes.c_int32), ("category", ctypes.c_uint32), ("categoryName", ctypes.c_char_p),
                ("file", ctypes.c_char_p), ("line", ctypes.c_int32), ("functionName", ctypes.c_char_p),
                ("message", ctypes.c_char_p), ("eventTime", ctypes.c_int64), ("threadName", ctypes.c_char_p),
                ("threadId", ctypes.c_uint32)]
assert ctypes.sizeof(LogRecord) == 72
received = []
OnLog = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(LogRecord))
on_log = OnLog(lambda endpoint, record: received.append((record.contents.level, record.contents.message,
                                                         record.contents.functionName)))
endpoint = (ctypes.c_void_p * 4)()
assert lib.QuiloEndpointConstruct(endpoint, None, 0, 0, b"fatal", None, None, allocator)
assert lib.QuiloEndpointRegisterLogEventListener(endpoint, on_log, b"error")
assert not lib.QuiloEndpointSetFileLoggerLevelAndCategory(endpoint, b"info", b"QuiloClient", 1)
assert received == [(1, b"Invalid File Logger", b"QuiloEndpointSetFileLoggerLevelAndCategory")], received
assert lib.QuiloEndpointUnregisterLogEventListener(endpoint)
lib.QuiloEndpointDestruct(endpoint)
print("ok")
'''
        self.assertEqual(run([PYTHON, "-c", script, self.library], env=self.env).strip(), "ok")

    def test_ctypes_endpoint_devices_on_a_machine_without_any(self):
        """No camera, sound server or display: detection runs and finds nothing; the interface
        listener replays what the machine has."""
        names = sorted({entry["ifname"] for entry in json.loads(run(["ip", "-j", "addr"]))})
        script = r'''
import ctypes, sys, threading
lib = ctypes.CDLL(sys.argv[1])
expected = set(sys.argv[2].split(","))
lib.ZelAllocatorGetDefault.restype = ctypes.c_void_p
allocator = ctypes.c_void_p(lib.ZelAllocatorGetDefault())
endpoint = (ctypes.c_void_p * 4)()
assert lib.QuiloEndpointConstruct(endpoint, None, 0, 0, b"fatal", None, None, allocator)

heard = []
Device = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
State = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)
keep = []
for kind in ("Camera", "Microphone", "Speaker", "Monitor", "WindowShare"):
    callbacks = [Device(lambda e, d, k=kind, w=what: heard.append((k, w, d)))
                 for what in ("added", "removed", "selected")]
    callbacks.append(State(lambda e, d, s, k=kind: heard.append((k, "state", d))))
    keep.append(callbacks)
    assert getattr(lib, "QuiloEndpointRegisterLocal%sEventListener" % kind)(endpoint, *callbacks), kind
assert heard == [], heard
assert lib.QuiloEndpointSelectLocalCamera(endpoint, None)
assert heard == [("Camera", "selected", None)], heard
assert not lib.QuiloEndpointCycleCamera(endpoint)
assert not lib.QuiloEndpointSetCameraPrivacy(endpoint, 1)
for kind in ("Camera", "Microphone", "Speaker", "Monitor", "WindowShare"):
    assert getattr(lib, "QuiloEndpointUnregisterLocal%sEventListener" % kind)(endpoint), kind

class ZelString(ctypes.Structure):
    _fields_ = [("allocator", ctypes.c_void_p), ("data", ctypes.c_char_p), ("size", ctypes.c_uint32),
                ("capacity", ctypes.c_uint32)]
lib.QuiloNetworkInterfaceGetName.restype = ctypes.POINTER(ZelString)
Interface = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
Selected = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)
Updated = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)
seen = set()
changed = threading.Condition()
def interface_added(e, i):
    with changed:
        seen.add(lib.QuiloNetworkInterfaceGetName(ctypes.c_void_p(i)).contents.data.decode())
        changed.notify_all()
on_added = Interface(interface_added)
ignore = Interface(lambda e, i: None)
no_selection = Selected(lambda e, i, t: None)
no_update = Updated(lambda e, i, s: None)
# The watcher's first report comes from its own thread.
assert lib.QuiloEndpointRegisterNetworkInterfaceEventListener(endpoint, on_added, ignore, no_selection, no_update)
with changed:
    assert changed.wait_for(lambda: seen == expected, timeout=60), (seen, expected)
    seen.clear()
assert lib.QuiloEndpointRegisterNetworkInterfaceEventListener(endpoint, on_added, ignore, no_selection, no_update)
assert seen == expected, (seen, expected)
assert lib.QuiloEndpointUnregisterNetworkInterfaceEventListener(endpoint)
lib.QuiloEndpointDestruct(endpoint)
print("ok")
'''
        self.assertEqual(run([PYTHON, "-c", script, self.library, ",".join(names)], env=self.env).strip(), "ok")

    def test_ctypes_connector_towards_a_refusing_host(self):
        """onFailure, then onDisconnected, both on engine threads; the handle released inside the
        last one."""
        script = r'''
import base64, ctypes, sys, threading
lib = ctypes.CDLL(sys.argv[1])
assert lib.QuiloConnectorInitialize()
connector = (ctypes.c_void_p * 4)()
assert lib.QuiloConnectorConstruct(connector, None, 0, 4, None, None, None)
Success = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
Failure = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int)
heard = []
done = threading.Condition()
def on_failure(c, reason):
    heard.append(("failure", reason, threading.get_ident()))
def on_disconnected(c, reason):
    heard.append(("disconnected", reason, threading.get_ident()))
    lib.QuiloConnectorDestruct(connector)
    with done:
        done.notify_all()
callbacks = [Success(lambda c: heard.append(("success",))), Failure(on_failure), Failure(on_disconnected)]
token = base64.b64encode(b"provision\0ann@tenant\0signature\0")
lib.QuiloConnectorGetState.restype = ctypes.c_int
assert lib.QuiloConnectorConnect(connector, b"127.0.0.1", token, b"Ann", b"room", *callbacks)
with done:
    assert done.wait_for(lambda: len(heard) == 2, timeout=120), heard
main = threading.get_ident()
# The refusal reaches the login as a failed or a lost connection; each has its disconnect reason.
assert [h[0] for h in heard] == ["failure", "disconnected"], heard
assert {0: 7, 1: 1}.get(heard[0][1]) == heard[1][1], heard
assert all(h[2] != main for h in heard), heard
lib.QuiloConnectorUninitialize()
print("ok")
'''
        self.assertEqual(run([PYTHON, "-c", script, self.library], env=self.env).strip(), "ok")


if __name__ == "__main__":
    unittest.main()
