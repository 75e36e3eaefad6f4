// The searches for an unknown word: frequency over the active dictionaries,
// the weighted single-edit search with its distance-two pass, accent
// restoration and compound splitting. All run under the engine's shared lock
// and keep their working state on the stack or in per-call buffers.
#include <algorithm>
#include <array>
#include <cmath>

#include "base/unicode.h"
#include "engine/aids.h"
#include "engine/engine.h"

namespace engine {

namespace {

constexpr int kRowCells = 40;  // within2 rows; longer candidates are never within
constexpr int kFar = 3;        // any distance above 2 is as good as another

bool adjacent(char32_t a, char32_t b) {
  if (b >= 0x80) return false;
  return keyNeighbours(a).find(static_cast<char>(b)) != std::string_view::npos;
}

// The word's characters with the byte offset of each (and of the end), so
// candidates can be spliced from the original bytes.
struct Chars {
  std::u32string cp;
  std::vector<size_t> off;
  explicit Chars(std::string_view w) {
    for (size_t i = 0; i < w.size();) {
      base::Decoded d = base::DecodeAt(w, i);
      cp.push_back(d.cp);
      off.push_back(i);
      i += d.len;
    }
    off.push_back(w.size());
  }
  size_t size() const { return cp.size(); }
};

// Decodes a dictionary word of fewer than kRowCells characters.
size_t DecodeShort(std::string_view w, std::array<char32_t, kRowCells>& out) {
  size_t n = 0;
  for (size_t i = 0; i < w.size() && n < out.size();) {
    base::Decoded d = base::DecodeAt(w, i);
    out[n++] = d.cp;
    i += d.len;
  }
  return n;
}

struct Candidate {
  double score;
  bool editOne;
};
using ScoreMap = std::unordered_map<std::string, Candidate, WordHash, std::equal_to<>>;

constexpr double kEditOneMin = 0.25, kEditOneLead = 2.0;
constexpr double kFarMin = 0.5, kFarLead = 4.0, kFarWeight = 0.03;

}  // namespace

double Engine::scoreIn(std::string_view w, bool capsOnly) const {
  // A word in no active list and not among the extra words scores 0.
  const uint64_t h = quick::WordHash64(w);
  if (known.empty() || !quick::FilterMayHave(known, h)) return 0;
  double s = 0;
  if (capsOnly) {
    for (size_t k = 0; k < dicts.size(); ++k) {
      if (!dicts[k]->capNouns || w.size() > aids[k]->longestBytes) continue;
      if (uint32_t c = dicts[k]->count(w)) s = std::max(s, dicts[k]->perMillion(c));
    }
    return s;
  }
  if (!overlay.empty()) {
    const size_t mask = overlay.size() - 1;
    for (size_t i = h & mask; overlay[i].word; i = (i + 1) & mask) {
      const OverlayEntry& e = overlay[i];
      if (e.hash == h && *e.word == w) {
        if (e.dropped) return 0;
        s = e.extra;
        break;
      }
    }
  }
  for (size_t k = 0; k < dicts.size(); ++k) {
    if (w.size() > aids[k]->longestBytes) continue;  // longer than any of its words
    if (uint32_t c = dicts[k]->count(w)) s = std::max(s, dicts[k]->perMillion(c));
  }
  return s;
}

// Optimal-string-alignment distance, bounded: every cell is capped at 3 and
// only the band of cells within 2 of the diagonal is computed, since a cell
// further out is at least its distance from the diagonal. Capping does not
// change which cells are at most 2, so the answer is that of the full table.
bool within2(std::u32string_view a, std::u32string_view b) {
  const int m = static_cast<int>(b.size());
  if (m >= kRowCells) return false;
  const int n = static_cast<int>(a.size());
  if (n - m > 2 || m - n > 2) return false;
  // Three rows, rotated: the one before the previous, the previous, the current.
  std::array<std::array<int, kRowCells + 2>, 3> rows;
  int* r0 = rows[0].data();
  int* r1 = rows[1].data();
  int* r2 = rows[2].data();
  for (int j = 0; j <= m; ++j) r1[j] = std::min(j, kFar);
  for (int i = 1; i <= n; ++i) {
    const int lo = std::max(1, i - 2), hi = std::min(m, i + 2);
    r2[0] = std::min(i, kFar);
    // The cells beside the band stand for every cell outside it.
    if (lo > 1) r2[lo - 1] = kFar;
    if (hi < m) r2[hi + 1] = kFar;
    int rowMin = r2[0];
    const char32_t ai = a[i - 1];
    for (int j = lo; j <= hi; ++j) {
      int v = std::min({r1[j - 1] + (ai == b[j - 1] ? 0 : 1), r1[j] + 1, r2[j - 1] + 1});
      if (i > 1 && j > 1 && ai == b[j - 2] && a[i - 2] == b[j - 1]) v = std::min(v, r0[j - 2] + 1);
      r2[j] = std::min(v, kFar);
      rowMin = std::min(rowMin, r2[j]);
    }
    if (rowMin > 2) return false;
    int* t = r0;
    r0 = r1;
    r1 = r2;
    r2 = t;
  }
  return r1[m] <= 2;
}

Engine::Found Engine::best(std::string_view w, bool capsOnly) const {
  const Chars cs(w);
  const size_t n = cs.size();
  if (n == 0) return {};
  ScoreMap scores;
  std::string buf;
  buf.reserve(w.size() + 8);

  auto add = [&](double weight) {
    double s = scoreIn(buf, capsOnly);
    if (s <= 0) return;
    double v = std::sqrt(s) * weight;
    if (auto it = scores.find(std::string_view(buf)); it != scores.end()) {
      it->second.score = std::max(it->second.score, v);
    } else {
      scores.emplace(buf, Candidate{v, true});
    }
  };
  auto head = [&](size_t i) { return w.substr(0, cs.off[i]); };
  auto from = [&](size_t i) { return w.substr(cs.off[i]); };
  auto piece = [&](size_t k) { return w.substr(cs.off[k], cs.off[k + 1] - cs.off[k]); };

  // Every candidate is the word's first i characters, a middle piece and the
  // word from character j on. Its hash comes from those of the pieces, and
  // only one that the filter of known words lets through is built and
  // scored; the rest cannot score above 0.
  std::vector<uint64_t> pre(n + 1), suf(n + 1), pw(w.size() + 9);
  pw[0] = 1;
  for (size_t k = 1; k < pw.size(); ++k) pw[k] = pw[k - 1] * quick::kPolyBase;
  for (size_t k = 0; k < n; ++k) pre[k + 1] = pre[k] * pw[piece(k).size()] + quick::Poly(piece(k));
  for (size_t k = n; k-- > 0;) {
    suf[k] = quick::Poly(piece(k)) * pw[w.size() - cs.off[k + 1]] + suf[k + 1];
  }
  auto mayBeKnown = [&](size_t i, uint64_t mid, size_t midLen, size_t j) {
    size_t tail = w.size() - cs.off[j];
    uint64_t h = (pre[i] * pw[midLen] + mid) * pw[tail] + suf[j];
    return quick::FilterMayHave(known, quick::Mix(h));
  };

  // No candidate can be known when it is longer than every known word, or
  // when no word is known at all.
  const size_t lim = known.empty() ? 0 : longest;
  if (n <= lim) {  // transpositions and substitutions keep n characters
    for (size_t i = 0; i + 1 < n; ++i) {
      if (cs.cp[i] == cs.cp[i + 1]) continue;
      size_t len = cs.off[i + 2] - cs.off[i];
      uint64_t mid = quick::Poly(piece(i + 1)) * pw[piece(i).size()] + quick::Poly(piece(i));
      if (!mayBeKnown(i, mid, len, i + 2)) continue;
      buf.assign(head(i));
      buf.append(piece(i + 1));
      buf.append(piece(i));
      buf.append(from(i + 2));
      add(i == 0 ? 1.0 : 4.0);
    }
  }
  if (n - 1 <= lim) {
    for (size_t i = 1; i < n; ++i) {
      if (!mayBeKnown(i, 0, 0, i + 1)) continue;
      char32_t c = cs.cp[i], before = cs.cp[i - 1];
      bool hasAfter = i + 1 < n;
      char32_t after = hasAfter ? cs.cp[i + 1] : 0;
      double weight = 1.0;
      if (c == before || (hasAfter && c == after)) {
        weight = 1.6;
      } else if (adjacent(c, before) || (hasAfter && adjacent(c, after))) {
        weight = 1.3;
      }
      buf.assign(head(i));
      buf.append(from(i + 1));
      add(weight);
    }
  }
  auto build = [&](size_t i, char32_t r, size_t j) {
    buf.assign(head(i));
    base::AppendUtf8(buf, r);
    buf.append(from(j));
  };
  if (n <= lim) {
    for (size_t i = 1; i < n; ++i) {
      char32_t c = cs.cp[i];
      for (const Letter& r : alphabet) {
        if (r.c == c || !mayBeKnown(i, r.poly, r.len, i + 1)) continue;
        build(i, r.c, i + 1);
        add(adjacent(c, r.c) ? 1.4 : 0.7);
      }
    }
  }
  if (n + 1 <= lim) {
    for (size_t i = 1; i <= n; ++i) {
      for (const Letter& r : alphabet) {
        if (!mayBeKnown(i, r.poly, r.len, i)) continue;
        build(i, r.c, i);
        add(r.c == cs.cp[i - 1] || (i < n && r.c == cs.cp[i]) ? 1.8 : 1.0);
      }
    }
  }

  // Known words two edits away that share the first character. A candidate
  // can only be within 2 with at most kRowCells-1 characters, so longer words
  // have none.
  //
  // A candidate scoring below the runner-up so far cannot change the winner
  // or the runner-up; one scoring at most a quarter of the best so far can
  // neither win nor stop the winner's lead (at most 4) from holding. So
  // within a dictionary whose counts fall along its list, the first word
  // whose frequency here (or the minimum frequency) puts it below those
  // bounds ends its length group: a later word scores no more from this
  // list, and a word that scores more from another is met in that one.
  if (n >= 7 && n <= static_cast<size_t>(kRowCells - 1 + 2)) {
    double top1 = 0, top2 = 0;
    auto push = [&](double v) {
      if (v > top1) {
        top2 = top1;
        top1 = v;
      } else if (v > top2) {
        top2 = v;
      }
    };
    for (const auto& [word, c] : scores) push(c.score);

    const char32_t first = cs.cp[0];
    const std::u32string_view typed(cs.cp);
    const uint32_t typedMask = quick::LetterMask(typed);
    std::array<char32_t, kRowCells> wb;
    // Returns false when the rest of the group cannot matter.
    auto consider = [&](std::string_view word, unsigned chars, uint32_t mask, double bound,
                        bool sorted) {
      if (sorted) {
        double most = std::sqrt(bound) * kFarWeight;
        if (bound < kFarMin || most < top2 || kFarLead * most <= top1) return false;
      }
      if (chars >= kRowCells || !quick::MaybeWithin2(typedMask, mask)) return true;
      size_t len = DecodeShort(word, wb);
      if (!within2(typed, std::u32string_view(wb.data(), len))) return true;
      auto it = scores.find(word);
      if (it != scores.end() && it->second.editOne) return true;
      double s = scoreIn(word, capsOnly);
      if (s < kFarMin) return true;
      double v = std::sqrt(s) * kFarWeight;
      if (it != scores.end()) {
        it->second.score = v;  // the same word from another list: same score
      } else {
        scores.emplace(std::string(word), Candidate{v, false});
        push(v);
      }
      return true;
    };

    unsigned lo = static_cast<unsigned>(n > 2 ? n - 2 : 1);
    unsigned hi = static_cast<unsigned>(std::min<size_t>(n + 2, kRowCells - 1));
    for (size_t k = 0; k < dicts.size(); ++k) {
      const Dict& d = *dicts[k];
      if (capsOnly && !d.capNouns) continue;
      const DictAids& aid = *aids[k];
      for (unsigned len = lo; len <= hi; ++len) {
        for (uint32_t id : d.byFirstLen(first, len)) {
          if (!consider(d.word(id), d.charsAt(id), aid.masks[id], d.perMillion(d.countAt(id)),
                        aid.descending))
            break;
        }
      }
    }
    if (!capsOnly) {
      auto it = std::lower_bound(extraByFirst.begin(), extraByFirst.end(), first,
                                 [](const ExtraWord& e, char32_t c) { return e.first < c; });
      for (; it != extraByFirst.end() && it->first == first; ++it) {
        if (it->chars + 2 < n || it->chars > n + 2) continue;
        consider(it->word, it->chars, it->mask, 0, false);
      }
    }
  }

  // The winner: highest score, ties to the byte-wise smaller word; an exact
  // tie leaves a runner-up equal to the winner.
  const std::string* win = nullptr;
  const Candidate* winC = nullptr;
  double top = 0, runner = 0;
  for (const auto& [word, c] : scores) {
    if (!win || c.score > top || (c.score == top && word < *win)) {
      runner = win ? top : runner;
      win = &word;
      winC = &c;
      top = c.score;
    } else if (c.score > runner) {
      runner = c.score;
    }
  }
  if (!win) return {};
  double minFreq = winC->editOne ? kEditOneMin : kFarMin;
  double lead = winC->editOne ? kEditOneLead : kFarLead;
  if (scoreIn(*win, capsOnly) >= minFreq && top >= lead * runner) return {*win, true};
  return {};
}

Engine::AccentFound Engine::restoreAccents(std::string_view w, bool capsOnly) const {
  const Chars cs(w);
  const size_t n = cs.size();
  std::string bestWord, secondWord;
  double bestFreq = 0, secondFreq = 0;
  bool found = false;
  // A combination has as many characters as w, so it is unknown when w is
  // longer than every known word.
  if (n == 0 || n > longest) return {};

  // A piece of a combination: its bytes, their hash and the power of the
  // hash base that shifts a hash past them.
  struct Piece {
    std::string bytes;
    uint64_t poly = 0, shift = 1;
    explicit Piece(std::string b) : bytes(std::move(b)) {
      poly = quick::Poly(bytes);
      for (size_t i = 0; i < bytes.size(); ++i) shift *= quick::kPolyBase;
    }
  };
  struct Slot {
    Piece gap;                  // the word's bytes before this slot
    std::vector<Piece> choice;  // the typed character, then each variant
  };
  std::vector<Slot> slots;
  std::vector<size_t> pick;
  std::vector<uint64_t> partial;  // hash of the combination up to slot k
  std::string buf;

  for (size_t di = 0; di < dicts.size(); ++di) {
    const Dict& d = *dicts[di];
    if (d.accents.empty() || (capsOnly && !d.capNouns)) continue;
    const std::vector<uint64_t>& filter = aids[di]->words;

    slots.clear();
    size_t combos = 1, at = 0;
    bool tooMany = false;
    for (size_t i = 0; i < n; ++i) {
      auto it = d.accents.find(cs.cp[i]);
      if (it == d.accents.end() || it->second.empty()) continue;
      combos *= it->second.size() + 1;
      if (combos > 4096) {
        tooMany = true;
        break;
      }
      Slot slot{Piece(std::string(w.substr(cs.off[at], cs.off[i] - cs.off[at]))), {}};
      slot.choice.emplace_back(std::string(w.substr(cs.off[i], cs.off[i + 1] - cs.off[i])));
      for (char32_t v : it->second) slot.choice.emplace_back(base::ToUtf8(v));
      slots.push_back(std::move(slot));
      at = i + 1;
    }
    if (tooMany || slots.empty()) continue;
    const Piece tail(std::string(w.substr(cs.off[at])));

    // Depth-first over the slots in order: the typed character, then each
    // variant ascending; the last slot turns fastest. Each combination's
    // hash is put together from its pieces', and only one the filter of this
    // dictionary lets through is built and looked up.
    const size_t K = slots.size();
    pick.assign(K, 0);
    partial.assign(K + 1, 0);
    size_t from = 0;  // partial[0..from] are up to date
    for (;;) {
      for (size_t k = from; k < K; ++k) {
        const Slot& sl = slots[k];
        const Piece& c = sl.choice[pick[k]];
        partial[k + 1] = ((partial[k] * sl.gap.shift + sl.gap.poly) * c.shift) + c.poly;
      }
      bool typed = std::all_of(pick.begin(), pick.end(), [](size_t p) { return p == 0; });
      uint64_t h = partial[K] * tail.shift + tail.poly;
      if (!typed && quick::FilterMayHave(filter, quick::Mix(h))) {
        buf.clear();
        for (size_t k = 0; k < K; ++k) {
          buf += slots[k].gap.bytes;
          buf += slots[k].choice[pick[k]].bytes;
        }
        buf += tail.bytes;
        if (uint32_t c = d.count(buf)) {
          double p = d.perMillion(c);
          if (found && buf == bestWord) {
            bestFreq = std::max(bestFreq, p);
          } else if (p > bestFreq) {
            secondWord = std::move(bestWord);
            secondFreq = bestFreq;
            bestWord = buf;
            bestFreq = p;
            found = true;
          } else if (p > secondFreq && buf != secondWord) {
            secondWord = buf;
            secondFreq = p;
          }
        }
      }
      // Next combination: turn the last slot that can still turn.
      size_t k = K;
      while (k > 0 && pick[k - 1] + 1 == slots[k - 1].choice.size()) {
        pick[k - 1] = 0;
        --k;
      }
      if (k == 0) break;
      ++pick[k - 1];
      from = k - 1;
    }
  }
  if (!found) return {};
  if (bestFreq < 0.25 || bestFreq < 2 * secondFreq) return {{}, true, false};
  return {bestWord, true, true};
}

namespace {

constexpr std::string_view kLinks[] = {"", "s", "es", "n", "en", "e"};

// splits over the word's bytes: parts are sub-strings of the one UTF-8 text,
// from character `start`; parts longer than `maxChars` are unknown.
bool SplitsFrom(const Dict& d, std::string_view utf8, const std::vector<size_t>& off,
                std::u32string_view cp, size_t start, int depth, size_t maxChars) {
  const size_t n = cp.size() - start;
  if (n < 8) return false;
  auto known = [&](size_t from, size_t to) {
    if (to - from > maxChars) return false;
    return d.perMillionOf(utf8.substr(off[from], off[to] - off[from])) >= 0.5;
  };
  for (size_t i = 4; i + 4 <= n; ++i) {
    if (i > maxChars) break;
    if (!known(start, start + i)) continue;
    for (std::string_view link : kLinks) {
      size_t t = start + i;
      bool match = true;
      for (char c : link) {
        if (t >= cp.size() || cp[t] != static_cast<char32_t>(c)) {
          match = false;
          break;
        }
        ++t;
      }
      if (!match || cp.size() - t < 4) continue;
      if (known(t, cp.size())) return true;
      if (depth > 2 && SplitsFrom(d, utf8, off, cp, t, depth - 1, maxChars)) return true;
    }
  }
  return false;
}

}  // namespace

bool splits(const Dict& d, std::u32string_view w, int depth) {
  std::string utf8;
  std::vector<size_t> off;
  for (char32_t c : w) {
    off.push_back(utf8.size());
    base::AppendUtf8(utf8, c);
  }
  off.push_back(utf8.size());
  return SplitsFrom(d, utf8, off, w, 0, depth, SIZE_MAX);
}

bool Engine::isCompound(std::string_view w) const {
  if (!has([](const Dict& d) { return d.compounds; })) return false;
  const Chars cs(w);
  for (const auto& d : dicts) {
    if (d->compounds && SplitsFrom(*d, w, cs.off, cs.cp, 0, 3, longest)) return true;
  }
  return false;
}

}  // namespace engine
