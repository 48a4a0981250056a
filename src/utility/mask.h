// Token masking for the log: what a reader of Quenvar.log must never see.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace qv {

// The fixed text that stands in for a token value.
inline constexpr std::u16string_view kTokenMask = u"***";

// The text with every token value replaced by kTokenMask. Pairs are the ';'-separated pieces. A
// pair whose key (the text before its first '=') holds "token" in any case has its value masked,
// a last pair without ';' included. So is everything that a lookup of a key holding "token" could
// read by the key rule (first occurrence of the key, one character skipped, up to the next ';'),
// taking for keys the names the text can hold (letters, digits, '_' and non-ASCII characters,
// optionally led by ';' as ";count" is) and the keys of its own pairs. A masked pair keeps the text
// before the first place such a value could start and ends in the mask. Nothing else changes,
// except in a text with a very great many such keys, which is masked more widely, never less.
std::u16string MaskTokens(std::u16string_view text);

// MaskTokens(text) without building it: its pieces in order (parts of `text` and kTokenMask), for
// a writer that converts them as they come.
using MaskPieceFn = void (*)(void* context, std::u16string_view piece);
void MaskTokensInPieces(std::u16string_view text, MaskPieceFn emit, void* context);
template <typename F>
void MaskTokensInPieces(std::u16string_view text, F&& emit) {
  using Fn = std::remove_reference_t<F>;
  MaskTokensInPieces(
      text, [](void* f, std::u16string_view piece) { (*static_cast<Fn*>(f))(piece); }, &emit);
}

// True when `text` holds "token" in any case: without it MaskTokens changes nothing.
bool HoldsToken(std::u16string_view text);

}  // namespace qv
