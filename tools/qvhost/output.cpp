// What qvhost prints for calls, results and notifications, in text or as JSON lines.
#include "output.h"

#include <cstdio>

#include "json_line.h"
#include "json_pretty.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace qvhost {

namespace platform = qv::platform;

namespace {

// Puts the prefix at the start and after every newline, so a text that ends in a newline ends with
// a bare prefix.
std::string Indent(std::string_view text, const std::string& prefix) {
  std::string out = prefix;
  for (char c : text) {
    out += c;
    if (c == '\n') out += prefix;
  }
  return out;
}

// The cast shows the bit pattern of a negative code: -2 becomes 0xFFFFFFFE.
std::string Hex(int32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
  return buf;
}

std::string ThreadNote(bool onCaller) {
  return onCaller ? "on the calling thread (inside the export)" : "from the center's thread";
}

}  // namespace

// Narrow text of the library (the thread's code page) as UTF-8 for printing.
std::string Display(const char* narrow) {
  // A null pointer is shown as a word, so callbacks and results can be printed without a check by
  // the caller.
  if (narrow == nullptr) return "(null)";
  try {
    return qv::utf8::ToUtf8(platform::NarrowToWide(narrow));
  } catch (...) {
    // If the conversion throws, the bytes are printed as they came, so the output is not lost; it
    // may then not be UTF-8.
    return narrow;
  }
}

// UTF-8 (run files) to the thread's code page, as a host would pass it.
std::string FromUtf8(std::string_view utf8) {
  std::u16string wide;
  qv::utf8::AppendUtf16(utf8, wide);
  try {
    return platform::WideToNarrow(wide);
  } catch (...) {
    // When the conversion to the code page throws, the library gets the UTF-8 bytes unchanged.
    return std::string(utf8);
  }
}

// A text the library handed back: pretty JSON when it is JSON, else as it is.
std::string Shown(const std::string& utf8, const std::string& prefix) {
  // ParseJson also accepts a bare number, string or literal, so the type is checked: a text such
  // as 42 is shown as it is, and only objects and arrays are laid out over several lines.
  if (auto json = ParseJson(utf8);
      json && (json->type == JsonValue::Type::Object || json->type == JsonValue::Type::Array)) {
    return PrettyJson(*json, prefix);
  }
  return Indent(utf8, prefix);
}

// What a result code means for this export.
std::string Meaning(Shape shape, int32_t code) {
  // These failures are tested before the shape, so they read the same for every export. The same
  // number means different things further down: 3 is about msgID for kModify but about the mobile
  // number for kServiceCode.
  switch (code) {
    case QV_E_OUTOFMEMORY:
      return "library failure: memory exhausted";
    case QV_E_INVALIDARG:
      return "library failure: invalid length or argument";
    case QV_E_FAIL:
      return "library failure: string operation failed";
    default:
      break;
  }
  // An HRESULT with 0x8007 in its upper half carries a system error in its lower half: 0x80070459
  // gives error 1113. Without the cast the shift of a negative code would keep its sign and never
  // equal 0x8007. The constants above are matched first and keep their own text.
  if (static_cast<uint32_t>(code) >> 16 == 0x8007u) {
    return "library failure: code-page conversion failed (error " +
           std::to_string(static_cast<uint32_t>(code) & 0xFFFFu) + ")";
  }
  if (shape == Shape::kModify) {
    switch (code) {
      case 0:
        return "QV_OK: the center changed the state";
      case 1:
        return "QV_REJECTED: empty state parameters";
      case 2:
        return "QV_CENTER_FAILED: no center or no message service";
      case 3:
        return "center's code (bundled center: msgID missing or not a number from 1)";
      case 4:
        return "center's code (bundled center: no isRead/isHandle, or a value other than 0/1)";
      case 5:
        return "center's code (bundled center: no such message for the account)";
      case 6:
        return "center's code (bundled center: internal failure)";
      default:
        return "the center's own code";
    }
  }
  // The center's result is passed through here, so 1 and 2 can come from the library or from the
  // center, and their texts name both sources.
  if (shape == Shape::kServiceCode) {
    switch (code) {
      case 0:
        return "QV_OK: the center accepted the short message";
      case 1:
        return "QV_REJECTED: parameters rejected (or the center's own 1)";
      case 2:
        return "QV_CENTER_FAILED: no center or no message service (or the center's own 2)";
      case 3:
        return "center's code (bundled center: mobile is not 11 digits beginning with 1)";
      case 4:
        return "center's code (bundled center: content longer than 500 characters)";
      case 6:
        return "center's code (bundled center: internal failure)";
      default:
        return "the center's own code";
    }
  }
  switch (code) {
    case QV_OK:
      return "QV_OK: success";
    case QV_REJECTED:
      // Only kBuffer exports write text into a buffer of the caller, so only they can also be
      // rejected for a text that does not fit.
      return shape == Shape::kBuffer ? "QV_REJECTED: parameters rejected, or the text does not fit"
                                     : "QV_REJECTED: parameters rejected";
    case QV_CENTER_FAILED:
      return "QV_CENTER_FAILED: the center refused, or no center/service";
    case QV_EMPTY_INPUT:
      return "QV_EMPTY_INPUT: null or empty parameter text";
    default:
      return "unknown code";
  }
}

// The shape decides which arguments are shown. Texts go through Display, because they are held in
// the code page while the output is UTF-8.
void WriteCall(std::ostream& out, bool json, int lineNo, const ExportInfo& e,
               const std::string& account, const std::string& params) {
  if (json) {
    JsonLine line("call");
    line.Text("export", e.name);
    // A lineNo of 0 means that the call did not come from a run file; the key is then left out.
    if (lineNo > 0) line.Number("line", lineNo);
    if (e.shape == Shape::kModify) line.Text("account", Display(account.c_str()));
    // These shapes take no text, so none is shown, even if the caller passed one.
    if (e.shape != Shape::kRegisterNew && e.shape != Shape::kRegisterState &&
        e.shape != Shape::kNoArgs) {
      line.Text("params", Display(params.c_str()));
    }
    out << line.Line();
    return;
  }
  std::string shownArgs;
  switch (e.shape) {
    case Shape::kRegisterNew:
      shownArgs = "qvhost's NewMsgCallBack";
      break;
    case Shape::kRegisterState:
      shownArgs = "qvhost's StateCallBack";
      break;
    case Shape::kNoArgs:
      break;
    case Shape::kModify:
      // The leading NULL is the reserved first parameter of this signature, for which the user
      // gives no value.
      shownArgs = "NULL, \"" + Display(account.c_str()) + "\", \"" + Display(params.c_str()) + "\"";
      break;
    default:
      // Appended, not "literal" + string: GCC 12 at -O3 warns falsely on that (-Wrestrict).
      shownArgs.append(1, '"').append(Display(params.c_str())).append(1, '"');
  }
  out << "> " + std::string(e.name) + "(" + shownArgs + ")\n";
}

// The shape also decides the name under which o.text appears: buffer, count or parameter buffer.
// The other shapes show only the code and its meaning.
void WriteResult(std::ostream& out, bool json, int lineNo, const ExportInfo& e, const Outcome& o) {
  if (json) {
    JsonLine line("result");
    line.Text("export", e.name);
    if (lineNo > 0) line.Number("line", lineNo);
    // An export without a result gives a line with no code and no meaning, instead of a 0 that
    // would look like success.
    if (o.hasCode) {
      line.Number("code", o.code).Text("meaning", Meaning(e.shape, o.code));
      if (e.shape == Shape::kBuffer) line.Text("buffer", o.text);
      // An empty text means that no count was written. The key is then left out, and stoll, which
      // throws on an empty text, is not called.
      if (e.shape == Shape::kCount && !o.text.empty()) line.Number("count", std::stoll(o.text));
      if (e.shape == Shape::kAddLocal) line.Text("parameterBuffer", o.text);
    }
    out << line.Line();
    return;
  }
  std::string report;
  if (o.hasCode) {
    // Negative codes also appear in hex, where an HRESULT is easier to recognise; -1 stays decimal
    // only. So -2 starts the line with "< -2 (0xFFFFFFFE)".
    report = "< " + std::to_string(o.code) +
             (o.code < 0 && o.code != -1 ? " (" + Hex(o.code) + ")" : std::string()) + "  " +
             Meaning(e.shape, o.code) + "\n";
    if (e.shape == Shape::kBuffer) {
      report += o.text.empty() ? "  buffer: (empty)\n" : "  buffer:\n" + Shown(o.text, "  ") + "\n";
    } else if (e.shape == Shape::kCount) {
      report += o.text.empty() ? "  count: (not written)\n" : "  count: " + o.text + "\n";
    } else if (e.shape == Shape::kAddLocal) {
      report += "  parameter buffer now: " + o.text + "\n";
    }
  } else {
    report = "< (no result)\n";
  }
  out << report;
}

// The text is converted by Display before Shown parses it, so the JSON is read and printed as
// UTF-8. `onCaller` tells whether the callback ran inside an export call or on the center's
// thread.
void WriteNewMsgNotification(std::ostream& out, bool json, int64_t number, bool onCaller,
                             const char* account, const char* taxpayerNo, const char* text) {
  if (json) {
    // Flushed at the end, as a notification can come during a long wait, when no later output
    // would push it out to a pipe or file.
    out << JsonLine("notification")
               .Number("n", number)
               .Text("callback", "NewMsgCallBack")
               .Text("thread", onCaller ? "caller" : "center")
               .Text("personAccount", Display(account))
               .Text("taxpayerNo", Display(taxpayerNo))
               .Text("text", Display(text))
               .Line()
        << std::flush;
  } else {
    // The blank line in front sets the notification apart from the output before it, such as a
    // call line whose result has not been printed yet.
    out << "\n[notification " << number << "] NewMsgCallBack " << ThreadNote(onCaller) << "\n"
        << "  personAccount: " << Display(account) << "\n  taxpayerNo:    " << Display(taxpayerNo)
        << "\n"
        << Shown(Display(text), "  ") << "\n"
        << std::flush;
  }
}

// This callback hands over a single text, so there are no account fields; the number, the thread
// and the flush work as for new messages.
void WriteStateNotification(std::ostream& out, bool json, int64_t number, bool onCaller,
                            const char* text) {
  if (json) {
    out << JsonLine("notification")
               .Number("n", number)
               .Text("callback", "StateCallBack")
               .Text("thread", onCaller ? "caller" : "center")
               .Text("text", Display(text))
               .Line()
        << std::flush;
  } else {
    out << "\n[notification " << number << "] StateCallBack " << ThreadNote(onCaller) << "\n"
        << Shown(Display(text), "  ") << "\n"
        << std::flush;
  }
}

}  // namespace qvhost
