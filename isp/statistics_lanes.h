// SPDX-License-Identifier: MIT
// The vector row kernels of the white-balance statistics, written once over a lane type of
// isp/lanes16.h. Each level's file (statistics_<level>.cpp) includes this inside its target
// region, after everything this file uses; the 8-lane body is also every wider level's tail.
//
// Records: the two rows of a row pair are loaded 2 x kLanes bytes at a time; the even bytes (blue,
// lower green) and the odd bytes (upper green, red) of each row are split into 16-bit lanes by a
// mask and a shift, so one register holds the same sample of kLanes cells. The Q14 products keep
// the high half of (4x) x k. The records are stored in their groups of four cells, and every g
// goes, as a byte, into one of eight partial histograms; each block's levels are stored as bytes
// and counted one block later, so that the byte loads find the store already in the cache instead
// of waiting for it.
//
// Acceptance: the cells are worked out again from the samples rather than read back from the
// records, which saves reading the records' 1.5 bytes per sample a second time; the window and the
// clipped-sample test become lane masks, and the masked samples are summed in 16-bit lanes that
// are widened before they can overflow.
//
// The cells after the last whole vector take the plain cell loops of isp/statistics_rows.h.
#pragma once

namespace quvira {
namespace {

template <class L> struct StatisticsCells { typename L::V blue, greenTop, greenBottom, red; };
template <class L> struct StatisticsRecords { typename L::V g, a, b; };

template <class L>
QUVIRA_INLINE StatisticsCells<L> SplitCells(typename L::V top, typename L::V bottom) {
    return {L::Low(top), L::High(top), L::Low(bottom), L::High(bottom)};
}

template <class L> QUVIRA_INLINE typename L::V MulQ14(typename L::V x, typename L::V k) {
    return L::MulHigh(L::template Shl<2>(x), k);
}

template <class L> QUVIRA_INLINE typename L::V GreenLevel(const StatisticsCells<L> &c) {
    return L::template Shr<1>(L::Add(c.greenTop, c.greenBottom));
}

// The coefficients and the window in every lane, made once before a row's loop: through the
// histogram's stores the compiler cannot tell that the structures they come from stay the same.
template <class L> struct RecordLanes {
    explicit RecordLanes(const RecordCoefficients &k)
        : k0(L::Set(k.k0)), k1(L::Set(k.k1)), k2(L::Set(k.k2)), k3(L::Set(k.k3)),
          scale(L::Set(k.scale)) {}
    typename L::V k0, k1, k2, k3, scale;
};
template <class L> struct WindowLanes {
    explicit WindowLanes(const AcceptWindow &w)
        : gMin(L::Set(w.gMin)), gMax(L::Set(w.gMax)), aMin(L::Set(w.aMin)), aMax(L::Set(w.aMax)),
          bMin(L::Set(w.bMin)), bMax(L::Set(w.bMax)) {}
    typename L::V gMin, gMax, aMin, aMax, bMin, bMax;
};

template <class L>
QUVIRA_INLINE StatisticsRecords<L> MakeRecords(const StatisticsCells<L> &c,
                                               const RecordLanes<L> &k) {
    using V = typename L::V;
    const V g = GreenLevel<L>(c);
    const V db = L::Sub(c.blue, g);
    const V dr = L::Sub(c.red, g);
    const V a0 = L::Add(MulQ14<L>(dr, k.k0), MulQ14<L>(db, k.k1));
    const V b0 = L::Add(MulQ14<L>(db, k.k3), MulQ14<L>(dr, k.k2));
    return {g, MulQ14<L>(a0, k.scale), MulQ14<L>(b0, k.scale)};
}

// The records of whole blocks of kLanes cells from `first` on; returns the first cell left.
// Store::Groups(out, records) stores a block's records in their groups of four cells,
// Store::Levels(bytes, g) its g values as kLanes bytes in order. A run of kPeakCells cells is an
// even number of blocks, walked two at a time so that the two blocks of a step take the two level
// buffers by their place; its peak is the highest of its blocks' g lanes.
template <class L, class Store>
QUVIRA_INLINE uint32_t RecordBlocks(const uint8_t *row, int32_t stride, uint32_t first,
                                    uint32_t cells, int16_t *out, const RecordCoefficients &k,
                                    PartialHistograms &h, uint8_t *peaks) {
    using V = typename L::V;
    constexpr uint32_t n = L::kLanes;
    constexpr uint32_t kRunBlocks = kPeakCells / n;
    static_assert(kPeakCells % n == 0 && kRunBlocks % 2 == 0);
    alignas(64) uint8_t levels[2][n];
    const auto count = [&h](const uint8_t *block) {
        for (uint32_t i = 0; i < n; i += kPartialHistograms)
            for (uint32_t part = 0; part < kPartialHistograms; ++part)
                ++h[part][block[i + part]];
    };
    const RecordLanes<L> lanes(k);
    // Block `cell`'s records stored and its levels into `bytes`; returns its g lanes.
    const auto record = [&](uint32_t cell, uint8_t *bytes) {
        const uint8_t *top = row + 2 * cell;
        const StatisticsRecords<L> r =
            MakeRecords<L>(SplitCells<L>(L::Load(top), L::Load(top + stride)), lanes);
        Store::Groups(out + GroupOffset(cell), r);
        Store::Levels(bytes, r.g);
        return r.g;
    };
    // Whether levels[1] holds the block before, not yet counted: each block's levels are counted
    // one block later, so that the byte loads find the store already in the cache.
    bool pending = false;
    if (first % kPeakCells == 0) {
        for (; first + kPeakCells <= cells; first += kPeakCells) {
            V peak = L::Zero();
#pragma GCC unroll 2
            for (uint32_t b = 0; b < kRunBlocks; b += 2) {
                peak = L::Max(peak, record(first + b * n, levels[0]));
                if (b > 0 || pending)
                    count(levels[1]);
                peak = L::Max(peak, record(first + (b + 1) * n, levels[1]));
                count(levels[0]);
            }
            pending = true;
            RaisePeak(peaks[first / kPeakCells], L::Highest(peak));
        }
    }
    // The blocks after the whole runs, or after a start within a run.
    V peak = L::Zero();
    uint32_t b = 0;
    for (; first + n <= cells; first += n, ++b) {
        peak = L::Max(peak, record(first, levels[b & 1]));
        if (b > 0 || pending)
            count(levels[(b & 1) ^ 1]);
        if ((first + n) % kPeakCells == 0) {
            RaisePeak(peaks[first / kPeakCells], L::Highest(peak));
            peak = L::Zero();
        }
    }
    if (b > 0 || pending)
        count(levels[(b & 1) ^ 1]);
    if (first % kPeakCells != 0)
        RaisePeak(peaks[first / kPeakCells], L::Highest(peak));
    return first;
}

// Running 16-bit lane sums of one stretch of at most kFlushEvery blocks: count at most 1 and the
// green pair at most 510 per block, so every lane stays below 32768 and widens as signed.
constexpr uint32_t kFlushEvery = 64;

template <class L> struct AcceptLanes { typename L::V cells, blue, green, red; };

template <class L> QUVIRA_INLINE AcceptLanes<L> ZeroAcceptLanes() {
    return {L::Zero(), L::Zero(), L::Zero(), L::Zero()};
}

template <class L> QUVIRA_INLINE void FlushAcceptLanes(AcceptLanes<L> &s, AcceptSums &sums) {
    sums.cells += L::Sum(s.cells);
    sums.blue += L::Sum(s.blue);
    sums.green += L::Sum(s.green);
    sums.red += L::Sum(s.red);
    s = ZeroAcceptLanes<L>();
}

// The lanes whose green level lies outside the window.
template <class L>
QUVIRA_INLINE typename L::Mask OutsideLevels(typename L::V g, const WindowLanes<L> &w) {
    return L::OrMask(L::CmpGt(w.gMin, g), L::CmpGt(g, w.gMax));
}

// The lanes whose cell lies outside the window, given those outside its levels.
template <class L>
QUVIRA_INLINE typename L::Mask RejectedLanes(typename L::Mask outsideLevels,
                                             const StatisticsRecords<L> &r,
                                             const WindowLanes<L> &w) {
    typename L::Mask out = L::OrMask(outsideLevels, L::CmpGt(w.bMin, r.b));
    out = L::OrMask(out, L::CmpGt(r.b, w.bMax));
    out = L::OrMask(out, L::CmpGt(w.aMin, r.a));
    return L::OrMask(out, L::CmpGt(r.a, w.aMax));
}

// One block of kLanes cells: accepted cells counted, those without a 255 sample summed. The
// window holds the brightest few per cent of the cells, which lie together in the picture's
// bright parts: a block with no cell within its levels, most blocks, ends after the green levels,
// before the colour differences are rotated.
template <class L>
QUVIRA_INLINE void AcceptBlock(typename L::V top, typename L::V bottom, const RecordLanes<L> &k,
                               const WindowLanes<L> &w, AcceptLanes<L> &s) {
    using V = typename L::V;
    const StatisticsCells<L> c = SplitCells<L>(top, bottom);
    const typename L::Mask outsideLevels = OutsideLevels<L>(GreenLevel<L>(c), w);
    if (L::AllSet(outsideLevels))
        return;
    const typename L::Mask rejected = RejectedLanes<L>(outsideLevels, MakeRecords<L>(c, k), w);
    const V added = L::AndNotMask(rejected, L::Equal(L::EitherFull(top, bottom), L::Zero()));
    // The count subtracts the accepted lanes' all-ones, that is adds 1.
    s.cells = L::Sub(s.cells, L::AndNotMask(rejected, L::AllOnes()));
    s.blue = L::Add(s.blue, L::AndMask(added, c.blue));
    s.green = L::Add(s.green, L::AndMask(added, L::Add(c.greenTop, c.greenBottom)));
    s.red = L::Add(s.red, L::AndMask(added, c.red));
}

// The acceptance of whole blocks of kLanes cells from `first` on, passing over runs whose peak
// lies below the window; returns the first cell left (past `cells` when the last run is passed
// over).
template <class L>
QUVIRA_INLINE uint32_t AcceptBlocks(const uint8_t *row, int32_t stride, uint32_t first,
                                    uint32_t cells, const RecordCoefficients &k,
                                    const AcceptWindow &w, const uint8_t *peaks, AcceptSums &sums) {
    const RecordLanes<L> coefficients(k);
    const WindowLanes<L> window(w);
    constexpr uint32_t n = L::kLanes;
    static_assert(kFlushEvery % (kPeakCells / n) == 0);
    AcceptLanes<L> s = ZeroAcceptLanes<L>();
    const auto block = [&](uint32_t cell) {
        const uint8_t *top = row + 2 * cell;
        AcceptBlock<L>(L::Load(top), L::Load(top + stride), coefficients, window, s);
    };
    uint32_t blocks = 0; // since the sums were last widened
    // Whole runs: one test of the run's peak, then its blocks.
    if (first % kPeakCells == 0) {
        for (; first + kPeakCells <= cells; first += kPeakCells) {
            if (RunBelowWindow(first, peaks, w))
                continue;
            for (uint32_t b = 0; b < kPeakCells; b += n)
                block(first + b);
            blocks += kPeakCells / n;
            if (blocks == kFlushEvery) {
                FlushAcceptLanes<L>(s, sums);
                blocks = 0;
            }
        }
    }
    // The blocks after the whole runs, or after a start within a run.
    for (; first + n <= cells; first += n) {
        if (RunBelowWindow(first, peaks, w)) {
            first += kPeakCells - n;
            continue;
        }
        block(first);
        if (++blocks == kFlushEvery) {
            FlushAcceptLanes<L>(s, sums);
            blocks = 0;
        }
    }
    FlushAcceptLanes<L>(s, sums);
    return first;
}

// ---- The 8-lane tail of every level: whole blocks of eight cells, then one of four with half
// loads (widths are multiples of eight samples, so a row pair ends in whole groups of four).

struct StatisticsStore8 {
    // Eight cells' records as two groups: g0-3 A0-3 B0-3 g4-7 A4-7 B4-7.
    QUVIRA_INLINE static void Groups(int16_t *out, const StatisticsRecords<Lanes8> &r) {
        Lanes8::Store(out, _mm_unpacklo_epi64(r.g, r.a));
        Lanes8::Store(out + 8,
                      _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(r.g), _mm_castsi128_pd(r.b))));
        Lanes8::Store(out + 16, _mm_unpackhi_epi64(r.a, r.b));
    }
    QUVIRA_INLINE static void Levels(uint8_t *bytes, __m128i g) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(bytes), _mm_packus_epi16(g, g));
    }
};

// The records of the cells from `first` on, eight and then four at a time; returns the first cell
// left.
QUVIRA_INLINE uint32_t RecordsTail8(const uint8_t *row, int32_t stride, uint32_t first,
                                    uint32_t cells, int16_t *out, const RecordCoefficients &k,
                                    PartialHistograms &h, uint8_t *peaks) {
    first = RecordBlocks<Lanes8, StatisticsStore8>(row, stride, first, cells, out, k, h, peaks);
    if (first + 4 <= cells) {
        const uint8_t *top = row + 2 * first;
        const StatisticsRecords<Lanes8> r = MakeRecords<Lanes8>(
            SplitCells<Lanes8>(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(top)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i *>(top + stride))),
            RecordLanes<Lanes8>(k));
        int16_t *group = out + GroupOffset(first);
        Lanes8::Store(group, _mm_unpacklo_epi64(r.g, r.a));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(group + 8), r.b);
        const uint32_t levels =
            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(r.g, r.g)));
        const uint32_t part = first % kPartialHistograms;
        for (uint32_t i = 0; i < 4; ++i)
            ++h[part + i][(levels >> (8 * i)) & 0xFF];
        // The upper four lanes are cells of zero samples, whose g of 0 raises no peak.
        RaisePeak(peaks[first / kPeakCells], Lanes8::Highest(r.g));
        first += 4;
    }
    return first;
}

// The acceptance of the cells from `first` on, eight and then four at a time; returns the first
// cell left.
QUVIRA_INLINE uint32_t AcceptTail8(const uint8_t *row, int32_t stride, uint32_t first,
                                   uint32_t cells, const RecordCoefficients &k,
                                   const AcceptWindow &w, const uint8_t *peaks, AcceptSums &sums) {
    first = AcceptBlocks<Lanes8>(row, stride, first, cells, k, w, peaks, sums);
    if (first + 4 <= cells) {
        // The upper four lanes load as zeros: cells of all-zero samples, so they are masked off.
        const uint8_t *top = row + 2 * first;
        AcceptLanes<Lanes8> half = ZeroAcceptLanes<Lanes8>();
        AcceptBlock<Lanes8>(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(top)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(top + stride)),
                            RecordLanes<Lanes8>(k), WindowLanes<Lanes8>(w), half);
        const __m128i lowLanes = _mm_set_epi32(0, 0, -1, -1);
        half = {_mm_and_si128(half.cells, lowLanes), _mm_and_si128(half.blue, lowLanes),
                _mm_and_si128(half.green, lowLanes), _mm_and_si128(half.red, lowLanes)};
        FlushAcceptLanes<Lanes8>(half, sums);
        first += 4;
    }
    return first;
}

} // namespace
} // namespace quvira
