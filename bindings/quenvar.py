"""Python declarations of the Quenvar host API (ctypes, no other dependency), and a small wrapper.

Quenvar.dll (32-bit Windows, stdcall: loaded with ctypes.WinDLL) or libQuenvar.so (Linux: CDLL).
Every narrow text, in and out, is in the calling thread's ANSI code page: on Windows the system's
ANSI code page, on Linux the codeset of the locale (usually UTF-8).

    lib = load("/opt/quenvar/lib/libQuenvar.so")    # the raw exports, declared
    client = Client(lib)                             # owns buffers, decodes, raises QuenvarError
    client.register_new_msg_callback(lambda account, taxpayer_no, json_text: ...)

Callbacks run on the center's notification thread, or on the calling thread inside AddLocalMsg and
ModifyMsgState, possibly at the same time: lock what they share and return quickly. The texts they
get live only during the call; the wrapper hands them over decoded (copied).
"""

import ctypes
import locale
import os
import sys
import threading

__all__ = [
    "OK", "REJECTED", "CENTER_FAILED", "EMPTY_INPUT", "E_OUTOFMEMORY", "E_INVALIDARG", "E_FAIL",
    "E_WIN32_BASE", "RESULT_BUFFER_SIZE", "ADDLOCAL_BUFFER_SIZE", "NEW_MSG_CALLBACK",
    "STATE_CALLBACK", "QuenvarError", "describe", "load", "ansi_encoding", "Client",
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
    if (code & 0xFFFF0000) == (E_WIN32_BASE & 0xFFFFFFFF):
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


class _Dispatch:
    """The one pair of ctypes callback objects this process hands the library. They live as long
    as the module, so the library can never call a freed one, also not a call already under way
    on the center's thread while a new handler is registered."""

    handlers = {"new": None, "state": None}  # (client, handler), replaced whole

    @staticmethod
    def _run(key, *texts):
        entry = _Dispatch.handlers[key]
        if entry is None:
            return
        client, handler = entry
        client._guard(lambda: handler(*(client._dec(t) for t in texts)))


_NEW_MSG_TRAMPOLINE = NEW_MSG_CALLBACK(lambda a, t, j: _Dispatch._run("new", a, t, j))
_STATE_TRAMPOLINE = STATE_CALLBACK(lambda text: _Dispatch._run("state", text))


class Client:
    """The host API with owned buffers, decoded text and exceptions.

    The library holds one new-message and one state callback per process: registering again
    replaces the handler. The ctypes callback objects the library holds are kept by this module.
    """

    _lock = threading.Lock()

    def __init__(self, lib, encoding=None):
        self.lib = lib
        self.encoding = encoding or ansi_encoding()
        self._result = ctypes.create_string_buffer(RESULT_BUFFER_SIZE)
        self._result_lock = threading.Lock()
        self._addlocal = ctypes.create_string_buffer(ADDLOCAL_BUFFER_SIZE)
        self._addlocal_lock = threading.Lock()
        self.callback_error = None  # called with an exception a handler raised

    # ---- Text ----

    def _enc(self, text):
        return None if text is None else text.encode(self.encoding, "replace")

    def _dec(self, pointer):
        return "" if not pointer else ctypes.string_at(pointer).decode(self.encoding, "replace")

    @staticmethod
    def _check(export, code):
        if code != OK:
            raise QuenvarError(export, code)

    def _guard(self, call):
        # No Python exception may reach the library's thread; ctypes would only print it.
        try:
            call()
        except BaseException as error:  # pylint: disable=broad-except
            report = self.callback_error
            if report is not None:
                try:
                    report(error)
                except BaseException:  # pylint: disable=broad-except
                    pass

    # ---- Callbacks ----

    def register_new_msg_callback(self, handler):
        """handler(person_account, taxpayer_no, json_text)."""
        with Client._lock:
            _Dispatch.handlers["new"] = (self, handler)
            self.lib.RegisterNewMsgCallBack(_NEW_MSG_TRAMPOLINE)

    def register_state_callback(self, handler):
        """handler(text)."""
        with Client._lock:
            _Dispatch.handlers["state"] = (self, handler)
            self.lib.RegisterStateCallBack(_STATE_TRAMPOLINE)

    def remove_msg_callback(self):
        """Withdraws the new-message callback from the center."""
        self.lib.RemoveMsgCallBack()

    def release(self):
        """Ends the adapter; after it returns no callback runs again. Never from a handler."""
        with Client._lock:
            self.lib.Release()
            _Dispatch.handlers = {"new": None, "state": None}

    # ---- Queries ----

    def _query(self, export, params):
        with self._result_lock:
            self._result[0] = b"\0"
            self._check(export, getattr(self.lib, export)(self._enc(params), self._result))
            return self._result.value.decode(self.encoding, "replace")

    def get_latest_msg_list(self, params):
        return self._query("GetLatestMsgList", params)

    def get_msg_list(self, params):
        return self._query("GetMsgList", params)

    def get_ad_picture(self, params):
        return self._query("GetADPicture", params)

    def get_unread_msg_count(self, params):
        count = _i32(0)
        self._check("GetUnreadMsgCount", self.lib.GetUnreadMsgCount(self._enc(params),
                                                                    ctypes.byref(count)))
        return count.value

    # ---- Commands ----

    def _command(self, export, params):
        self._check(export, getattr(self.lib, export)(self._enc(params)))

    def open_reader(self, params):
        self._command("OpenReader", params)

    def delete_content_msg(self, params):
        self._command("DeleteContentMsg", params)

    def delete_all_msg(self, params):
        self._command("DeleteAllMsg", params)

    def set_content_remind(self, params):
        self._command("SetContentRemind", params)

    def send_short_msg(self, params):
        self._command("SendShortMsg", params)

    def trigger_get_data(self, params):
        self.lib.TriggerGetData(self._enc(params))

    def set_net_proxy(self, params):
        self.lib.SetNetProxy(self._enc(params))

    def modify_msg_state(self, account, params):
        self._check("ModifyMsgState",
                    self.lib.ModifyMsgState(None, self._enc(account), self._enc(params)))

    def add_local_msg(self, params):
        """Stores a local message; returns the text the library wrote back ("msgID=<id>")."""
        text = self._enc(params or "")
        if len(text) >= ADDLOCAL_BUFFER_SIZE:
            raise ValueError("AddLocalMsg takes at most %d bytes" % (ADDLOCAL_BUFFER_SIZE - 1))
        with self._addlocal_lock:
            ctypes.memset(self._addlocal, 0, ADDLOCAL_BUFFER_SIZE)
            self._addlocal.value = text
            self._check("AddLocalMsg", self.lib.AddLocalMsg(self._addlocal))
            return self._addlocal.value.decode(self.encoding, "replace")


if __name__ == "__main__":
    print("quenvar: %d exports declared, code page %s" % (len(_EXPORTS), ansi_encoding()))
    if len(sys.argv) > 1 and os.path.exists(sys.argv[1]):
        load(sys.argv[1])
        print("quenvar: loaded", sys.argv[1])
