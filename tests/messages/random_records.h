// Random message records whose texts hold every kind of unit at every place of a block: controls,
// the escaped ASCII, zeros, the edges of the one-, two- and three-byte forms, lone and paired
// surrogates, CJK, and runs of CJK and ASCII mixed. Shared by the renderer's differential tests.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>

#include "quenvar/center.h"

namespace qv::test {

// Units at the edges that matter: controls, the escaped ASCII, the ends of the one-, two- and
// three-byte forms, zero, both halves of a pair alone, CJK.
inline constexpr char16_t kEdges[] = {
    0x00,   0x01,   0x08,   0x09,   0x0A,   0x0C,   0x0D,   0x1F,   0x20,  u'"',
    u'\\',  u'/',   0x7E,   0x7F,   0x80,   0xFF,   0x100,  0x7FF,  0x800, 0x4E2D,
    0x7A0E, 0xFF02, 0xFFFD, 0xFFFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xA5,  0xE9};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::u16string Text() {
    std::u16string s;
    const size_t pieces = Below(6);
    for (size_t k = 0; k < pieces; ++k) {
      switch (Below(6)) {
        case 0:  // a clean ASCII run of any length, so a special unit falls at every block offset
          for (size_t n = Below(40); n > 0; --n)
            s.push_back(static_cast<char16_t>(u'a' + Below(26)));
          break;
        case 1:
          s.push_back(kEdges[Below(std::size(kEdges))]);
          break;
        case 2:  // a supplementary character
          s.append(u"\U0001F600");
          break;
        case 3:
          for (size_t n = Below(12); n > 0; --n)
            s.push_back(static_cast<char16_t>(0x4E00 + Below(0x5000)));
          break;
        case 4:  // CJK and ASCII mixed, now and then any other kind, for blocks of every mix
          for (size_t n = 8 + Below(40); n > 0; --n) {
            const size_t kind = Below(16);
            if (kind < 7) {
              s.push_back(static_cast<char16_t>(u'a' + Below(26)));
            } else if (kind < 14) {
              s.push_back(static_cast<char16_t>(0x4E00 + Below(0x5000)));
            } else if (kind == 14) {
              s.push_back(kEdges[Below(std::size(kEdges))]);
            } else {
              s.append(u"\U0001F600");
            }
          }
          break;
        default:
          s.push_back(static_cast<char16_t>(Below(0x10000)));
      }
    }
    return s;
  }

  std::u16string Origin() {
    static const char16_t* const kOrigins[] = {u"",  u"0", u"-1",  u"3.5e+2", u"01",   u"1.",
                                               u"-", u"2", u"1E5", u"web",    u"-0.0", u"12a"};
    if (Below(3) == 0) return Text();
    std::u16string o = kOrigins[Below(std::size(kOrigins))];
    if (Below(4) == 0) o.push_back(u'\0');  // a value ends at its first zero
    return o;
  }

  int32_t Int() {
    static const int32_t kInts[] = {0, 1, -1, INT32_MIN, INT32_MAX, 10, -10, 999999999};
    if (Below(2) == 0) return kInts[Below(std::size(kInts))];
    return static_cast<int32_t>(rng_());
  }

  MsgRecord Record() {
    MsgRecord r;
    r.ID = Int();
    r.isRead = Int();
    r.isHandle = Int();
    for (std::u16string* t : {&r.title, &r.bizCode, &r.bizName, &r.dataType, &r.level,
                              &r.validStartDate, &r.validEndDate, &r.publishDate, &r.appointment}) {
      *t = Text();
    }
    if (Below(3) == 0) r.appointment.assign(Below(700), u'\u4e2d');  // past one Base64 block
    r.origin = Origin();
    return r;
  }

 private:
  std::mt19937 rng_;
};

}  // namespace qv::test
