"""Python declarations of the Quenvar host API (ctypes, no other dependency), and a small wrapper.

Quenvar.dll (32-bit Windows, stdcall: loaded with ctypes.WinDLL) or libQuenvar.so (Linux: CDLL).
Every narrow text, in and out, is in the calling thread's ANSI code page: on Windows the system's
ANSI code page, on Linux the codeset of the locale (usually UTF-8).

    lib = load("/opt/quenvar/lib/libQuenvar.so")    # the raw exports, declared
    register_new_msg_callback(lib, lambda account, taxpayer_no, json_text: ...)  # one per process
    with Client(lib) as client:                      # encodes, decodes, answers values
        picture = client.get_ad_picture(params)     # None: the center has none

Callbacks run on the center's notification thread, or on the calling thread inside AddLocalMsg and
ModifyMsgState, possibly at the same time: lock what they share and return quickly. The texts they
get live only during the call; the wrapper hands them over decoded (copied).
"""

import atexit
import ctypes
import locale
import os
import sys
import threading

__all__ = [
    "OK", "REJECTED", "CENTER_FAILED", "EMPTY_INPUT", "E_OUTOFMEMORY", "E_INVALIDARG", "E_FAIL",
    "E_WIN32_BASE", "RESULT_BUFFER_SIZE", "ADDLOCAL_BUFFER_SIZE", "NEW_MSG_CALLBACK",
    "STATE_CALLBACK", "QuenvarError", "describe", "load", "ansi_encoding", "Client",
    "register_new_msg_callback", "register_state_callback", "remove_msg_callback",
    "set_callback_error", "release",
]

OK = 0
REJECTED = 1  # parameters rejected, or the result did not fit the buffer
CENTER_FAILED = 2  # the center refused, or there is no center or message service
EMPTY_INPUT = -1  # AddLocalMsg: null pointer or empty text
E_OUTOFMEMORY = -0x7FF8FFF2  # 0x8007000E as a signed 32-bit value
E_INVALIDARG = -0x7FF8FFA9  # 0x80070057
E_FAIL = -0x7FFFBFFB  # 0x80004005
E_WIN32_BASE = -0x7FF90000  # 0x80070000; + error number: a code-page conversion failed

RESULT_BUFFER_SIZE = 1024000  # GetLatestMsgList, GetMsgList, GetADPicture
ADDLOCAL_BUFFER_SIZE = 1024  # AddLocalMsg writes "msgID=<id>" back into its parameter text

_WINDOWS = sys.platform == "win32"
_FUNCTYPE = ctypes.WINFUNCTYPE if _WINDOWS else ctypes.CFUNCTYPE

# void NewMsgCallBack(const char* personAccount, const char* taxpayerNo, const char* json)
# void StateCallBack(const char* text). c_void_p, not c_char_p: the wrapper reads the bytes itself.
NEW_MSG_CALLBACK = _FUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
STATE_CALLBACK = _FUNCTYPE(None, ctypes.c_void_p)

_c = ctypes.c_char_p
_i32 = ctypes.c_int32
# name: (result, argument types), in ordinal order.
_EXPORTS = {
    "GetLatestMsgList": (_i32, [_c, ctypes.c_void_p]),
    "GetMsgList": (_i32, [_c, ctypes.c_void_p]),
    "RegisterNewMsgCallBack": (None, [NEW_MSG_CALLBACK]),
    "GetUnreadMsgCount": (_i32, [_c, ctypes.POINTER(_i32)]),
    "OpenReader": (_i32, [_c]),
    "DeleteContentMsg": (_i32, [_c]),
    "DeleteAllMsg": (_i32, [_c]),
    "Release": (None, []),
    "GetADPicture": (_i32, [_c, ctypes.c_void_p]),
    "SendShortMsg": (_i32, [_c]),
    "RemoveMsgCallBack": (None, []),
    "TriggerGetData": (None, [_c]),
    "SetNetProxy": (None, [_c]),
    "SetContentRemind": (_i32, [_c]),
    "RegisterStateCallBack": (None, [STATE_CALLBACK]),
    "AddLocalMsg": (_i32, [ctypes.c_void_p]),  # writable, ADDLOCAL_BUFFER_SIZE bytes
    "ModifyMsgState": (_i32, [ctypes.c_void_p, _c, _c]),
}

_MEANINGS = {
    OK: "success",
    REJECTED: "parameters rejected, or the result did not fit the buffer",
    CENTER_FAILED: "the center refused, or there is no center or message service",
    EMPTY_INPUT: "null or empty parameter text",
    E_OUTOFMEMORY: "library failure: memory exhausted",
    E_INVALIDARG: "library failure: invalid length or argument",
    E_FAIL: "library failure: string layer",
}


def describe(code):
    """The meaning of a result code."""
    if code in _MEANINGS:
        return _MEANINGS[code]
    if _library_failure(code):
        return "library failure: code-page conversion, system error %d" % (code & 0xFFFF)
    return "the center's own result %d" % code


class QuenvarError(Exception):
    """A non-zero result code of an export."""

    def __init__(self, export, code):
        super().__init__("%s returned %d: %s" % (export, code, describe(code)))
        self.export = export
        self.code = code


def load(path=None):
    """Loads the library (by default Quenvar.dll / libQuenvar.so from the loader's search path)
    and declares its seventeen exports."""
    if path is None:
        path = "Quenvar.dll" if _WINDOWS else "libQuenvar.so"
    lib = ctypes.WinDLL(path) if _WINDOWS else ctypes.CDLL(path)
    for name, (restype, argtypes) in _EXPORTS.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def ansi_encoding():
    """The codec of the calling thread's ANSI code page."""
    if _WINDOWS:
        return "cp%d" % ctypes.windll.kernel32.GetACP()
    return locale.getpreferredencoding(False) or "ascii"


class _Notifications:
    """The one pair of ctypes callback objects this process hands the library, and the handlers
    behind them. They live as long as the module, so the library can never call a freed one, also
    not a call already under way on the center's thread while a new handler is registered."""

    handlers = {"new": None, "state": None}  # (handler, encoding), replaced whole
    error = None  # called with an exception a handler raised
    # Per thread: add_local_msg / modify_msg_state calls under way (their callbacks come on this
    # thread), and notifications of the center being delivered (anything called from one).
    depth = threading.local()

    @staticmethod
    def inside_center_notification():
        return getattr(_Notifications.depth, "center", 0) > 0

    @staticmethod
    def inside_handler():
        depth = _Notifications.depth
        return getattr(depth, "center", 0) > 0 or getattr(depth, "calling", 0) > 0

    @staticmethod
    def run(key, *texts):
        entry = _Notifications.handlers[key]
        if entry is None:
            return
        handler, encoding = entry
        depth = _Notifications.depth
        from_center = getattr(depth, "calling", 0) == 0
        if from_center:
            depth.center = getattr(depth, "center", 0) + 1
        # No Python exception may reach the library's thread; ctypes would only print it.
        try:
            handler(*(_decode(t, encoding) for t in texts))
        except BaseException as error:  # pylint: disable=broad-except
            report = _Notifications.error
            if report is not None:
                try:
                    report(error)
                except BaseException:  # pylint: disable=broad-except
                    pass
        finally:
            if from_center:
                depth.center -= 1

    @staticmethod
    def calling(call, *args):
        """An export that calls the handler on this thread before it returns."""
        depth = _Notifications.depth
        depth.calling = getattr(depth, "calling", 0) + 1
        try:
            return call(*args)
        finally:
            depth.calling -= 1


_NEW_MSG_TRAMPOLINE = NEW_MSG_CALLBACK(lambda a, t, j: _Notifications.run("new", a, t, j))
_STATE_TRAMPOLINE = STATE_CALLBACK(lambda text: _Notifications.run("state", text))


def _decode(pointer, encoding):
    # string_at reads up to the zero: what is copied is the text, never the whole buffer.
    return "" if not pointer else ctypes.string_at(pointer).decode(encoding, "replace")


def _register(lib, key, handler, encoding, export, trampoline):
    def register():
        if handler is None:
            _Notifications.handlers[key] = None
            return
        _Notifications.handlers[key] = (handler, encoding or ansi_encoding())
        _Lifetime.in_use(lib)
        getattr(lib, export)(trampoline)
    _Lifetime.in_turn(register)


def register_new_msg_callback(lib, handler, encoding=None):
    """The process's new-message handler: handler(person_account, taxpayer_no, json_text), texts
    decoded with encoding (default ansi_encoding()). The library holds one for the whole process,
    whichever Client is used; registering again replaces it, None means no handler."""
    _register(lib, "new", handler, encoding, "RegisterNewMsgCallBack", _NEW_MSG_TRAMPOLINE)


def register_state_callback(lib, handler, encoding=None):
    """The process's state handler: handler(text). None means no handler."""
    _register(lib, "state", handler, encoding, "RegisterStateCallBack", _STATE_TRAMPOLINE)


def remove_msg_callback(lib):
    """Withdraws the new-message callback from the center. In a handler called inside
    add_local_msg / modify_msg_state that happens when that call returns; in a handler of a
    notification of the center it does not happen (the library logs one line)."""
    _Lifetime.in_use(lib)
    lib.RemoveMsgCallBack()


def set_callback_error(report):
    """report(exception) is called with an exception a handler raised (None: ignored)."""
    _Notifications.error = report


def release(lib):
    """Ends the library's adapter now, for the whole process, closes every open Client and lets
    the handlers go; after it returns no callback runs again, and the next Client, registration
    or call builds a fresh adapter. Registration,
    release() and closing the last Client take turns, so a registration on another thread lands
    wholly before the release (and ends with it) or wholly after (and belongs to the next
    adapter). In a handler called inside add_local_msg / modify_msg_state the release happens
    when that call returns (no handler is called from here on). In a handler of a notification
    of the center nothing happens: the library cannot release on the thread it would wait for
    (it logs one line), so the handlers and the adapter stay; hand the release to a thread of
    your own."""
    _Lifetime.in_turn(lambda: _Lifetime.release(lib))


class _Lifetime:
    """The one lifetime rule: one adapter per process, shared by the open Clients. It ends with
    release(), which also closes every open Client, or when the last open Client is closed; a
    closed Client refuses its calls (ValueError), and closing it again does nothing. The
    interpreter's end releases an adapter still in use (the center's thread would otherwise call
    into a finalized interpreter)."""

    # Registration, release and the last close take turns under it. A handler does not wait for
    # it: a release on another thread may be waiting for that very handler to return, and what a
    # handler asks for takes effect as the library says (after the call, or not at all).
    lock = threading.Lock()
    open_clients = 0
    generation = 0  # of the open Clients: a release closes those of its generation
    used = None  # the library, while its adapter may be in use
    hooked = False

    @staticmethod
    def in_turn(action):
        if _Notifications.inside_handler():
            return action()
        with _Lifetime.lock:
            return action()

    @staticmethod
    def in_use(lib):
        _Lifetime.used = lib
        if not _Lifetime.hooked:
            _Lifetime.hooked = True
            atexit.register(_Lifetime.at_exit)

    @staticmethod
    def release(lib):
        lib.Release()
        if _Notifications.inside_center_notification():
            return
        _Notifications.handlers = {"new": None, "state": None}
        _Lifetime.used = None
        _Lifetime.generation += 1
        _Lifetime.open_clients = 0

    @staticmethod
    def at_exit():
        used = _Lifetime.used
        if used is not None:
            release(used)


class _BufferPool:
    """Result buffers of RESULT_BUFFER_SIZE bytes lent to one call each, so a Client shared by
    many threads needs no lock around its calls; a few are kept for the next calls."""

    lock = threading.Lock()
    free = []
    kept = max(4, min(16, os.cpu_count() or 4))

    @staticmethod
    def take():
        with _BufferPool.lock:
            if _BufferPool.free:
                return _BufferPool.free.pop()
        return ctypes.create_string_buffer(RESULT_BUFFER_SIZE)

    @staticmethod
    def give(buffer):
        with _BufferPool.lock:
            if len(_BufferPool.free) < _BufferPool.kept:
                _BufferPool.free.append(buffer)


class Client:
    """The host API with pooled buffers, every text in the Client's encoding, routine outcomes as
    values and QuenvarError for what a host does not expect (rejected parameters, no center, a
    document that did not fit, a failure inside the library).

    Use it as a context manager: leaving the last open Client releases the library's adapter.
    The handlers belong to the process: register_new_msg_callback() and
    register_state_callback() of this module.
    """

    def __init__(self, lib, encoding=None):
        self.lib = lib
        self.encoding = encoding or ansi_encoding()
        self._generation = None

        def open_client():
            _Lifetime.open_clients += 1
            self._generation = _Lifetime.generation
            _Lifetime.in_use(lib)
        _Lifetime.in_turn(open_client)

    @property
    def closed(self):
        """True once close() or release() has closed this Client."""
        return self._generation != _Lifetime.generation

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Closes this Client; the last open one releases the adapter (in a handler: as release()
        says). Closing a closed Client does nothing."""
        def close():
            if self.closed:
                return
            self._generation = None
            _Lifetime.open_clients -= 1
            if _Lifetime.open_clients == 0:
                _Lifetime.release(self.lib)
        _Lifetime.in_turn(close)

    # ---- Text and codes ----

    def _enc(self, text):
        # Every call passes its texts through here first.
        if self.closed:
            raise ValueError("call on a closed quenvar.Client")
        if text is None:
            return None
        return text.encode(self.encoding, "replace")

    @staticmethod
    def _check(export, code):
        if code != OK:
            raise QuenvarError(export, code)

    @staticmethod
    def _found(export, code):
        # 0 True, 2 False (nothing there), anything else unexpected.
        if code == CENTER_FAILED:
            return False
        Client._check(export, code)
        return True

    @staticmethod
    def _centers_own(export, code):
        if code in (REJECTED, CENTER_FAILED) or _library_failure(code):
            raise QuenvarError(export, code)
        return code

    def _query(self, export, params):
        """(code, text): the text decoded up to its zero when the code is 0, else None."""
        buffer = _BufferPool.take()
        try:
            code = getattr(self.lib, export)(self._enc(params), buffer)
            return code, (_decode(buffer, self.encoding) if code == OK else None)
        finally:
            _BufferPool.give(buffer)

    # ---- Queries ----

    def get_latest_msg_list(self, params):
        code, text = self._query("GetLatestMsgList", params)
        self._check("GetLatestMsgList", code)
        return text

    def get_msg_list(self, params):
        code, text = self._query("GetMsgList", params)
        self._check("GetMsgList", code)
        return text

    def get_ad_picture(self, params):
        """The center's answer, or None when it has none for these parameters (2)."""
        code, text = self._query("GetADPicture", params)
        return text if self._found("GetADPicture", code) else None

    def get_unread_msg_count(self, params):
        count = _i32(0)
        self._check("GetUnreadMsgCount", self.lib.GetUnreadMsgCount(self._enc(params),
                                                                    ctypes.byref(count)))
        return count.value

    # ---- Commands ----

    def open_reader(self, params):
        """True: the reader opened; False: no such message (2)."""
        return self._found("OpenReader", self.lib.OpenReader(self._enc(params)))

    def set_content_remind(self, params):
        """True: switched; False: no such message (2)."""
        return self._found("SetContentRemind", self.lib.SetContentRemind(self._enc(params)))

    def delete_content_msg(self, params):
        """True: deleted; False: nothing to delete (2)."""
        return self._found("DeleteContentMsg", self.lib.DeleteContentMsg(self._enc(params)))

    def delete_all_msg(self, params):
        self._check("DeleteAllMsg", self.lib.DeleteAllMsg(self._enc(params)))

    def send_short_msg(self, params):
        """0 (sent) or the center's own code (3 and above)."""
        return self._centers_own("SendShortMsg", self.lib.SendShortMsg(self._enc(params)))

    def trigger_get_data(self, params):
        self.lib.TriggerGetData(self._enc(params))

    def set_net_proxy(self, params):
        self.lib.SetNetProxy(self._enc(params))

    def modify_msg_state(self, account, params):
        """0 (changed) or the center's own code (3 and above)."""
        return self._centers_own("ModifyMsgState", _Notifications.calling(
            self.lib.ModifyMsgState, None, self._enc(account), self._enc(params)))

    def add_local_msg(self, params):
        """Stores a local message; returns the text the library wrote back ("msgID=<id>"). Any
        length: the buffer is the text's size, at least ADDLOCAL_BUFFER_SIZE bytes."""
        text = self._enc(params or "")
        buffer = ctypes.create_string_buffer(text, max(len(text) + 1, ADDLOCAL_BUFFER_SIZE))
        self._check("AddLocalMsg", _Notifications.calling(self.lib.AddLocalMsg, buffer))
        return _decode(buffer, self.encoding)


def _library_failure(code):
    return code in (E_OUTOFMEMORY, E_INVALIDARG, E_FAIL) or \
        (code & 0xFFFF0000) == (E_WIN32_BASE & 0xFFFFFFFF)


if __name__ == "__main__":
    print("quenvar: %d exports declared, code page %s" % (len(_EXPORTS), ansi_encoding()))
    if len(sys.argv) > 1 and os.path.exists(sys.argv[1]):
        load(sys.argv[1])
        print("quenvar: loaded", sys.argv[1])
