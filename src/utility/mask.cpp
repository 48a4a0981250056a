// Token masking: every value whose key holds "token" becomes "***".
#include "utility/mask.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qv {

namespace {

constexpr size_t kTokenSize = 5;  // "token"

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool TokenAt(std::u16string_view s, size_t i) {
  static constexpr char16_t kToken[] = u"token";
  for (size_t k = 0; k < kTokenSize; ++k) {
    if (Lower(s[i + k]) != kToken[k]) return false;
  }
  return true;
}

// The units a key name is made of. Counting every non-ASCII unit in only ever masks more.
bool IsKeyUnit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c >= 0x80;
}

class Masker {
 public:
  explicit Masker(std::u16string_view text) : text_(text) {
    for (size_t i = 0; i + kTokenSize <= text_.size(); ++i) {
      if (TokenAt(text_, i)) tokens_.push_back(i);
    }
    size_t begin = 0;
    for (;;) {
      const size_t semi = text_.find(u';', begin);
      const size_t end = semi == std::u16string_view::npos ? text_.size() : semi;
      segments_.push_back({begin, end, end, false});
      if (semi == std::u16string_view::npos) break;
      begin = semi + 1;
    }
    // Finding first occurrences is quadratic in the worst case; past this much work the
    // conservative rule decides, which masks a superset.
    budget_ = (size_t{1} << 23) + 16 * text_.size();
  }

  bool HasTokens() const { return !tokens_.empty(); }

  std::u16string Run() {
    if (!PairValues() || !NameKeys() || !PairKeys()) Conservative();
    std::u16string out;
    out.reserve(text_.size() + 16);
    for (size_t j = 0; j < segments_.size(); ++j) {
      const Segment& s = segments_[j];
      if (j > 0) out.push_back(u';');
      if (s.whole) {
        if (s.end > s.begin) out.append(kTokenMask);
      } else {
        out.append(text_.substr(s.begin, s.cut - s.begin));
        if (s.cut < s.end) out.append(kTokenMask);
      }
    }
    return out;
  }

 private:
  struct Segment {
    size_t begin;
    size_t end;  // its ';' or the end of the text
    size_t cut;  // masked from here to end
    bool whole;  // masked entirely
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
  size_t KeyEnd(const Segment& s) const { return EqualsIn(s, s.begin); }

  // The value of every pair whose key holds "token".
  bool PairValues() {
    for (Segment& s : segments_) {
      const size_t eq = KeyEnd(s);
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
      const size_t keyEnd = KeyEnd(s);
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
  std::vector<size_t> tokens_;
  std::vector<Segment> segments_;
  size_t budget_ = 0;
};

}  // namespace

bool HoldsToken(std::u16string_view text) {
  for (size_t i = 0; i + kTokenSize <= text.size(); ++i) {
    if (TokenAt(text, i)) return true;
  }
  return false;
}

std::u16string MaskTokens(std::u16string_view text) {
  if (!HoldsToken(text)) return std::u16string(text);
  Masker masker(text);
  return masker.Run();
}

}  // namespace qv
