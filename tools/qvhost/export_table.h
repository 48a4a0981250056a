// qvhost's table of the seventeen exports, expanded from QUENVAR_EXPORTS: each export's name, its
// ordinal, the shape of its call, which decides how qvhost shows its result, and the call itself,
// made through the export's own member of qv::QuenvarApi.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quenvar/quenvar.h"
#include "quenvar_api.h"

namespace qvhost {

// How an export is called and what it hands back.
enum class Shape {
  kBuffer,         // (params, buffer) -> code, text in the buffer
  kCount,          // (params, &count) -> code
  kCode,           // (params) -> code
  kServiceCode,    // (params) -> code, the center's own beyond 1 and 2
  kAddLocal,       // (writable params) -> code, text written back
  kModify,         // (reserved, account, params) -> the center's code
  kVoid,           // (params) -> nothing
  kRegisterNew,    // (callback)
  kRegisterState,  // (callback)
  kNoArgs,         // () -> nothing
};

// The shape of each signature the exports have; a new signature needs a shape here.
template <typename Signature>
struct SignatureShape;
template <>
struct SignatureShape<int32_t(const char*, char*)> {
  static constexpr Shape value = Shape::kBuffer;
};
template <>
struct SignatureShape<int32_t(const char*, int32_t*)> {
  static constexpr Shape value = Shape::kCount;
};
template <>
struct SignatureShape<int32_t(const char*)> {
  static constexpr Shape value = Shape::kCode;
};
template <>
struct SignatureShape<int32_t(char*)> {
  static constexpr Shape value = Shape::kAddLocal;
};
template <>
struct SignatureShape<int32_t(const void*, const char*, const char*)> {
  static constexpr Shape value = Shape::kModify;
};
template <>
struct SignatureShape<void(const char*)> {
  static constexpr Shape value = Shape::kVoid;
};
template <>
struct SignatureShape<void(NewMsgCallBack)> {
  static constexpr Shape value = Shape::kRegisterNew;
};
template <>
struct SignatureShape<void(StateCallBack)> {
  static constexpr Shape value = Shape::kRegisterState;
};
template <>
struct SignatureShape<void()> {
  static constexpr Shape value = Shape::kNoArgs;
};

// SendShortMsg passes the center's own result through, so its codes beyond 1 and 2 are the
// center's; the signature alone does not say so.
constexpr Shape ExportShape(std::string_view name, Shape bySignature) {
  return name == "SendShortMsg" ? Shape::kServiceCode : bySignature;
}

// What one call handed back.
struct Outcome {
  bool hasCode = false;
  int32_t code = 0;
  std::string text;  // the buffer's narrow text, or the count
};

// What a call gives an export besides the texts it takes.
struct CallInput {
  const std::string& account;
  const std::string& params;
  NewMsgCallBack onNewMsg;
  StateCallBack onState;
};

// One caller per signature the exports have: an export of a signature without one here does not
// compile.
inline Outcome CallExport(int32_t(QV_CALL* fn)(const char*, char*), const CallInput& in) {
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE, '\0');
  Outcome o{true, fn(in.params.c_str(), buffer.data()), {}};
  buffer.back() = '\0';
  o.text = buffer.data();
  return o;
}
inline Outcome CallExport(int32_t(QV_CALL* fn)(const char*, int32_t*), const CallInput& in) {
  int32_t count = -1;
  Outcome o{true, fn(in.params.c_str(), &count), {}};
  if (count != -1) o.text = std::to_string(count);
  return o;
}
inline Outcome CallExport(int32_t(QV_CALL* fn)(const char*), const CallInput& in) {
  return Outcome{true, fn(in.params.c_str()), {}};
}
inline Outcome CallExport(int32_t(QV_CALL* fn)(char*), const CallInput& in) {
  std::vector<char> buffer(std::max<size_t>(QV_ADDLOCAL_BUFFER_SIZE, in.params.size() + 1), '\0');
  std::copy(in.params.begin(), in.params.end(), buffer.begin());
  Outcome o{true, fn(buffer.data()), {}};
  buffer.back() = '\0';
  o.text = buffer.data();
  return o;
}
inline Outcome CallExport(int32_t(QV_CALL* fn)(const void*, const char*, const char*),
                          const CallInput& in) {
  return Outcome{true, fn(nullptr, in.account.c_str(), in.params.c_str()), {}};
}
inline Outcome CallExport(void(QV_CALL* fn)(const char*), const CallInput& in) {
  fn(in.params.c_str());
  return Outcome{};
}
inline Outcome CallExport(void(QV_CALL* fn)(NewMsgCallBack), const CallInput& in) {
  fn(in.onNewMsg);
  return Outcome{};
}
inline Outcome CallExport(void(QV_CALL* fn)(StateCallBack), const CallInput& in) {
  fn(in.onState);
  return Outcome{};
}
inline Outcome CallExport(void(QV_CALL* fn)(), const CallInput& /*in*/) {
  fn();
  return Outcome{};
}

// Calls the export that `member` of the resolved table holds.
template <auto member>
Outcome CallMember(const qv::QuenvarApi& api, const CallInput& in) {
  return CallExport(api.*member, in);
}

struct ExportInfo {
  const char* name;
  int ordinal;
  Shape shape;
  Outcome (*call)(const qv::QuenvarApi& api, const CallInput& in);  // through its own member
};

#define QVHOST_EXPORT_INFO(ordinal, name, ret, params, bytes)             \
  {#name, ordinal, ExportShape(#name, SignatureShape<ret params>::value), \
   &CallMember<&qv::QuenvarApi::name>},
inline constexpr ExportInfo kExports[] = {QUENVAR_EXPORTS(QVHOST_EXPORT_INFO)};
#undef QVHOST_EXPORT_INFO

inline const ExportInfo* FindExport(std::string_view name) {
  for (const ExportInfo& e : kExports) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

}  // namespace qvhost
