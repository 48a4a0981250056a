// Token masking: every value whose key holds "token" becomes "***".
#include "utility/mask.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "utility/units.h"

namespace qv {

namespace {

constexpr size_t kTokenSize = 5;  // "token"

// "token" in any case at p[0..4]. The five are letters, and a letter's two cases differ in the
// bit 0x20 alone, so setting it folds exactly these two and nothing else onto the lower case.
bool TokenAt(const char16_t* p) {
  return (p[0] | 0x20) == u't' && (p[1] | 0x20) == u'o' && (p[2] | 0x20) == u'k' &&
         (p[3] | 0x20) == u'e' && (p[4] | 0x20) == u'n';
}

// 't' or 'T' among four units (0x20 folds exactly these two onto 't').
uint64_t UnitsT(uint64_t word) { return units::UnitsEqual(word | (units::kOnes * 0x20), u't'); }

// Calls visit(i) for every i in [0, n) where p[i] is ';', 't' or 'T', and for a few others just
// after them: the text is read four units at a time, and most groups hold none of these.
template <typename Visit>
void ScanSemicolonsAndTs(const char16_t* p, size_t n, Visit&& visit) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint64_t word = units::Load(p + i);
    for (uint64_t hits = UnitsT(word) | units::UnitsEqual(word, u';'); hits != 0;
         hits &= hits - 1) {
      visit(i + units::LowestUnit(hits));
    }
  }
  for (; i < n; ++i) visit(i);
}

// The position of the first "token" in any case, or npos.
size_t FirstToken(std::u16string_view s) {
  const char16_t* p = s.data();
  const size_t n = s.size();
  size_t found = std::u16string_view::npos;
  if (n < kTokenSize) return found;
  // Four units at a time; a group with a 't' or 'T' is looked at unit by unit.
  size_t i = 0;
  for (; i + 4 <= n && found == std::u16string_view::npos; i += 4) {
    if (UnitsT(units::Load(p + i)) == 0) continue;
    for (size_t k = i; k < i + 4 && k + kTokenSize <= n; ++k) {
      if (TokenAt(p + k)) {
        found = k;
        break;
      }
    }
  }
  for (; i + kTokenSize <= n && found == std::u16string_view::npos; ++i) {
    if (TokenAt(p + i)) found = i;
  }
  return found;
}

// The units a key name is made of. Counting every non-ASCII unit in only ever masks more.
bool IsKeyUnit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c >= 0x80;
}

// Elements in place up to N, beyond that on the heap: a logged text has a handful of pairs, and
// masking runs for every log line that holds "token".
template <typename T, size_t N>
class SmallVector {
 public:
  SmallVector() = default;
  SmallVector(const SmallVector&) = delete;
  SmallVector& operator=(const SmallVector&) = delete;

  void push_back(const T& value) {
    if (size_ == capacity_) Grow();
    data_[size_++] = value;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  void Grow() {
    if (data_ == inline_) {
      heap_.assign(inline_, inline_ + size_);
    }
    heap_.resize(capacity_ * 2);
    data_ = heap_.data();
    capacity_ = heap_.size();
  }

  T inline_[N];
  std::vector<T> heap_;
  T* data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = N;
};

class Masker {
 public:
  // `text` holds its first "token" at `first`.
  Masker(std::u16string_view text, size_t first) : text_(text) {
    // Locals, so that the loops need not reload the text through `this`.
    const char16_t* const p = text.data();
    const size_t n = text.size();
    size_t begin = 0;
    const auto visit = [&](size_t i) {
      if (p[i] == u';') {
        segments_.push_back({begin, i, i, i, false});
        begin = i + 1;
      } else if (i >= first && i + kTokenSize <= n && TokenAt(p + i)) {
        tokens_.push_back(i);
      }
    };
    ScanSemicolonsAndTs(p, n, visit);
    segments_.push_back({begin, n, n, n, false});
    // Finding first occurrences is quadratic in the worst case; past this much work the
    // conservative rule decides, which masks a superset.
    budget_ = (size_t{1} << 23) + 16 * text_.size();
  }

  // Hands the masked text to `emit` piece by piece: parts of the text and the mask.
  void Run(MaskPieceFn emit, void* context) {
    if (!PairValues() || !NameKeys() || !PairKeys()) Conservative();
    // Unmasked segments and the ';' between them go out as one piece.
    size_t pending = 0;  // start of the text not yet handed out
    for (const Segment& s : segments_) {
      if (s.whole) {
        if (s.end > s.begin) {
          emit(context, text_.substr(pending, s.begin - pending));
          emit(context, kTokenMask);
          pending = s.end;
        }
      } else if (s.cut < s.end) {
        emit(context, text_.substr(pending, s.cut - pending));
        emit(context, kTokenMask);
        pending = s.end;
      }
    }
    emit(context, text_.substr(pending));
  }

 private:
  struct Segment {
    size_t begin;
    size_t end;     // its ';' or the end of the text
    size_t cut;     // masked from here to end
    size_t keyEnd;  // its first '=', or end (set by PairValues)
    bool whole;     // masked entirely
  };

  size_t SegmentOf(size_t pos) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), pos,
                               [](size_t p, const Segment& s) { return p < s.begin; });
    return static_cast<size_t>(it - segments_.begin()) - 1;
  }

  // A key ends just before `skipped`: the key rule skips that unit and reads from the next one.
  void Readable(size_t skipped) {
    if (skipped >= text_.size()) return;
    const size_t j = SegmentOf(skipped);
    if (skipped == segments_[j].end) {
      if (j + 1 < segments_.size()) segments_[j + 1].whole = true;
    } else {
      segments_[j].cut = std::min(segments_[j].cut, skipped + 1);
    }
  }

  bool Spend(size_t units) {
    if (units > budget_) return false;
    budget_ -= units;
    return true;
  }

  // The first "token" at or after `from`, or npos.
  size_t FirstTokenFrom(size_t from) const {
    auto it = std::lower_bound(tokens_.begin(), tokens_.end(), from);
    return it == tokens_.end() ? std::u16string_view::npos : *it;
  }

  // The first '=' in [from, s.end), or s.end.
  size_t EqualsIn(const Segment& s, size_t from) const {
    const size_t eq = text_.substr(from, s.end - from).find(u'=');
    return eq == std::u16string_view::npos ? s.end : from + eq;
  }
  // The value of every pair whose key holds "token".
  bool PairValues() {
    for (Segment& s : segments_) {
      const size_t eq = s.keyEnd = EqualsIn(s, s.begin);
      if (eq == s.end) continue;
      const size_t t = FirstTokenFrom(s.begin);
      if (t != std::u16string_view::npos && t + kTokenSize <= eq) s.cut = std::min(s.cut, eq + 1);
    }
    return true;
  }

  // Keys that are names. All of them that end at one place are suffixes of the longest one there
  // (the run of name units, with the ';' before it): some of them is a first occurrence only if
  // that longest one is, and the longest one is, once it is longer than every earlier match of
  // the text from its start. Earlier matches that reach past "token" line up with an earlier
  // "token".
  bool NameKeys() {
    size_t runEnd = 0;
    for (size_t i = 0; i < tokens_.size(); ++i) {
      const size_t t = tokens_[i];
      if (t < runEnd) continue;  // this run is done
      size_t start = t;
      while (start > 0 && IsKeyUnit(text_[start - 1])) --start;
      runEnd = t + kTokenSize;
      while (runEnd < text_.size() && IsKeyUnit(text_[runEnd])) ++runEnd;
      if (start > 0 && text_[start - 1] == u';') --start;
      const size_t lead = t - start;
      const size_t cap = runEnd - start;
      size_t longest = 0;  // longest earlier match of the text at `start`, up to the run's end
      for (size_t k = 0; k < i && longest < cap; ++k) {
        if (tokens_[k] < lead) continue;
        const size_t q = tokens_[k] - lead;
        size_t n = 0;
        while (n < cap && text_[q + n] == text_[start + n]) ++n;
        if (!Spend(n + 1)) return false;
        longest = std::max(longest, n);
      }
      const size_t end = std::max(t + kTokenSize, start + longest + 1);
      if (end > runEnd) continue;
      Readable(end);
      if (end < runEnd) Readable(runEnd);
    }
    return true;
  }

  // The text's own pair keys (before a pair's first '=') that hold "token" and a unit no name has
  // (names are done above).
  bool PairKeys() {
    for (const Segment& s : segments_) {
      const size_t keyEnd = s.keyEnd;
      if (keyEnd == s.end) continue;  // no '=': no key of a pair
      const std::u16string_view key = text_.substr(s.begin, keyEnd - s.begin);
      const size_t t = FirstTokenFrom(s.begin);
      if (t == std::u16string_view::npos || t + kTokenSize > keyEnd) continue;
      if (std::all_of(key.begin(), key.end(), IsKeyUnit)) continue;
      const size_t lead = t - s.begin;
      for (size_t k = 0; k < tokens_.size() && tokens_[k] <= t; ++k) {
        if (tokens_[k] < lead) continue;
        const size_t q = tokens_[k] - lead;
        if (q + key.size() > text_.size()) continue;
        size_t n = 0;
        while (n < key.size() && text_[q + n] == key[n]) ++n;
        if (!Spend(n + 1)) return false;
        if (n == key.size()) {
          Readable(q + key.size());
          break;
        }
      }
    }
    return true;
  }

  // Every value that could start after a "token": one unit after it to the end of its pair, and
  // the next pair when no '=' follows the segment's last "token".
  void Conservative() {
    for (size_t j = 0; j < segments_.size(); ++j) {
      Segment& s = segments_[j];
      size_t t = FirstTokenFrom(s.begin);
      if (t == std::u16string_view::npos || t + kTokenSize > s.end) continue;
      s.cut = std::min(s.cut, std::min(s.end, t + kTokenSize + 1));
      size_t last = t;
      for (t = FirstTokenFrom(last + 1); t != std::u16string_view::npos && t + kTokenSize <= s.end;
           t = FirstTokenFrom(t + 1)) {
        last = t;
      }
      if (EqualsIn(s, last + kTokenSize) == s.end && j + 1 < segments_.size()) {
        segments_[j + 1].whole = true;
      }
    }
  }

  std::u16string_view text_;
  SmallVector<size_t, 8> tokens_;
  SmallVector<Segment, 16> segments_;
  size_t budget_ = 0;
};

}  // namespace

bool HoldsToken(std::u16string_view text) { return FirstToken(text) != std::u16string_view::npos; }

void MaskTokensInPieces(std::u16string_view text, MaskPieceFn emit, void* context) {
  const size_t first = FirstToken(text);
  if (first == std::u16string_view::npos) {
    emit(context, text);
    return;
  }
  Masker masker(text, first);
  masker.Run(emit, context);
}

std::u16string MaskTokens(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + 16);
  MaskTokensInPieces(text, [&out](std::u16string_view piece) { out.append(piece); });
  return out;
}

}  // namespace qv
