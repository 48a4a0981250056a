// qvhost's table of the seventeen exports, expanded from QUENVAR_EXPORTS: each export's name, its
// ordinal, and the shape of its call, which decides how qvhost calls it and shows its result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quenvar/quenvar.h"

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

struct ExportInfo {
  const char* name;
  int ordinal;
  Shape shape;
};

#define QVHOST_EXPORT_INFO(ordinal, name, ret, params, bytes) \
  {#name, ordinal, ExportShape(#name, SignatureShape<ret params>::value)},
inline constexpr ExportInfo kExports[] = {QUENVAR_EXPORTS(QVHOST_EXPORT_INFO)};
#undef QVHOST_EXPORT_INFO

inline const ExportInfo* FindExport(std::string_view name) {
  for (const ExportInfo& e : kExports) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

// What one call handed back.
struct Outcome {
  bool hasCode = false;
  int32_t code = 0;
  std::string text;  // UTF-8: the buffer, or the count
};

}  // namespace qvhost
