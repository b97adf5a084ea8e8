"""What the SDK's tests share: running a command, and the link flags a sanitizer build's library needs."""
import os
import subprocess


def link_extra(preload):
    """A sanitizer build's library names the runtime's shared form: the linker must find it too. Its
    pre-init part starts the runtime before any library's constructor: started later, from the first
    allocation inside a constructor's bindtextdomain, it reads the message catalogues under glibc's
    catalogue lock and leaves that lock broken, and the sound server client's own bindtextdomain
    then waits on it for ever."""
    if not preload:
        return []
    runtime = os.path.dirname(preload)
    return ["-Wl,-rpath-link," + runtime, "-Wl,--whole-archive",
            os.path.join(runtime, "libclang_rt.asan-preinit-x86_64.a"), "-Wl,--no-whole-archive", preload]


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(command), result.returncode, result.stdout,
                                                        result.stderr))
    return result.stdout
